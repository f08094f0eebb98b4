#pragma once

#include <memory>
#include <optional>
#include <string>

#include "drivers/driver_manager.h"
#include "platform/platform.h"
#include "reporting/report.h"
#include "webdriver/remote.h"
#include "webdriver/session.h"

namespace tovikwap {

struct Locators;

// Where the driver manager's answer is kept for the life of the process.
struct DriverCache {
  bool is_driver_update_checked = false;
  std::string driver_path;
};

// A session attached to the running browser through the job's ChromeDriver;
// the session and the browser stay when this goes away.
class AttachedSession {
 public:
  virtual ~AttachedSession() = default;
  virtual webdriver::Session& session() = 0;
};

class SessionOpener {
 public:
  virtual ~SessionOpener() = default;
  // Throws webdriver::Error when ChromeDriver or the session cannot start.
  virtual std::unique_ptr<AttachedSession> open(const std::string& driver_path,
                                                const webdriver::SessionOptions& options) = 0;
};

// Everything a run uses from outside the program's own logic; tests hand in
// fakes.
struct Env {
  platform::Platform platform;
  Report& report;
  drivers::DriverManager& drivers;
  SessionOpener& sessions;
  const Locators& locators;
  DriverCache driver_cache{};
  // Set when the browser stopped answering during this job, with the reason:
  // the job's later recipients then fail at once instead of waiting again.
  std::optional<std::string> unresponsive_browser{};
};

}  // namespace tovikwap

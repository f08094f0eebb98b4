#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "drivers/driver_manager.h"
#include "env.h"
#include "job.h"
#include "session/attach.h"

namespace tovikwap {

inline constexpr const char* kPortMarker = "port=13373";
inline constexpr const char* kLoginScript = "TovikWap.cmd";
inline constexpr const char* kDebuggerAddress = "127.0.0.1:13373";
inline constexpr std::uint16_t kDebugPort = 13373;
// An idle browser answers /json/version in milliseconds.
inline constexpr std::chrono::milliseconds kBrowserAnswerLimit{3000};

// The driver manager's answer, kept for the life of the process.
struct DriverPathCache {
  bool is_driver_update_checked = false;
  std::string driver_path;
};

// What the task runner works with beyond Env: where the driver comes from
// and how sessions are opened, and what the job has learned so far.
struct Runner {
  Env& env;
  drivers::DriverManager& drivers;
  SessionOpener& sessions;
  DriverPathCache driver_path_cache{};
  // Set by the job's first browser check, which asks the process listing.
  bool browser_checked = false;
};

// The recipients a hand-off to the login script leaves unsent: those after
// the first `handled` of the job's `total` (unknown when the count given
// is not one).
struct JobProgress {
  std::optional<std::uint64_t> total;
  std::uint64_t handled = 0;
};

// Goes on while the browser with the debugging port runs: at the job's first
// check when a process carries the port marker on its command line, and at
// every check when something listens on the debugging port (a listing can
// miss a browser that runs; it costs seconds on Windows). Otherwise records
// the hand-off, runs the login script and stops the run.
Flow checkProcess(Runner& runner, const JobProgress& progress);

// Runs the login script, waits for it and stops the run.
Flow open_login_page(Env& env);

// The ChromeDriver path, asked of the driver manager once per process.
// Throws drivers::Error when provisioning fails; the cache then stays empty.
std::string check_for_driver_update(Runner& runner);

// The options every session is opened with, in the order they are set.
webdriver::SessionOptions session_options();

// The task runner: waits its turn for the browser (the machine-wide job lock,
// taken at the first call and held until the process ends), checks that the
// browser on the debugging port is this user's and answers, provisions the
// driver, attaches a new session and runs the send routine of the task with
// it. A call that cannot reach the browser reports why and gives each of its
// recipients "error". A task name that has no routine for the arguments'
// shape is reported before anything else is done.
Flow main(Runner& runner, const std::string& task, const PhoneArg& phone, const FileArg& filepath,
          const std::string& msg = "");

}  // namespace tovikwap

#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"
#include "reporting/report.h"

namespace tovikwap {

struct Locators;

// What every part of a run works with: the machine, the reports, the web
// client's locators, and what the job has learned about the browser.
struct Env {
  platform::Platform platform;
  Report& report;
  const Locators& locators;
  // Set when the browser stopped answering during this job, with the reason:
  // the job's later recipients then fail at once instead of waiting again.
  std::optional<std::string> unresponsive_browser{};
};

}  // namespace tovikwap

#pragma once

#include "platform/platform.h"
#include "reporting/report.h"

namespace tovikwap {

struct Locators;

// What every part of a run works with: the machine, the reports and the web
// client's locators.
struct Env {
  platform::Platform platform;
  Report& report;
  const Locators& locators;
};

}  // namespace tovikwap

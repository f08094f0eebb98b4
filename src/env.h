#pragma once

#include "platform/platform.h"
#include "reporting/journal.h"
#include "reporting/report.h"
#include "sending/locators.h"

namespace tovikwap {

// What every part of a run works with: the machine, the reports, the job's
// journal and the web client's locators.
struct Env {
  platform::Platform platform;
  Report& report;
  // The build, its locators and where they come from.
  const LocatorSet& locator_set;
  Journal& journal;

  const Locators& locators() const { return locator_set.locators; }
};

}  // namespace tovikwap

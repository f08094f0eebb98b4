#pragma once

#include "platform/platform.h"

namespace tovikwap {

// The machine the program runs on: the system's facilities, one each, with
// HTTP to its local ports over http/ (the one reader of HTTP answers), and
// the job lock the program shares with the other tovikwap processes that use
// its browser.
platform::Platform system_platform(platform::JobLock& job_lock);

}  // namespace tovikwap

#pragma once

#include "platform/platform.h"

namespace tovikwap {

// The program's one console, the queue over the system's standard streams,
// for the whole process: the launcher's relay of the login script and the
// error dialog without a screen write to it too.
platform::Console& system_console();

// The machine the program runs on: the system's facilities, one each, with
// HTTP to its local ports over http/ (the one reader of HTTP answers), and
// the job lock the program shares with the other tovikwap processes that use
// its browser.
platform::Platform system_platform(platform::JobLock& job_lock);

}  // namespace tovikwap

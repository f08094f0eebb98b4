#pragma once

#include "platform/platform.h"

namespace tovikwap {

// The machine the program runs on: the system's facilities, one each, with
// HTTP to its local ports over http/ (the one reader of HTTP answers).
platform::Platform system_platform();

}  // namespace tovikwap

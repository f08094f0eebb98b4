#pragma once

#include <chrono>
#include <functional>

#include "base/status.h"
#include "platform/clock.h"

namespace tovikwap::drivers {

// Tries a lock every `poll` on `clock` until it is taken or `limit` has
// passed: ok when taken, the last Kind::busy answer when the limit passed
// first, or the failure of the attempt that could not try at all.
Status wait_for_lock(platform::Clock& clock, const std::function<Status()>& try_once, std::chrono::milliseconds poll,
                     std::chrono::milliseconds limit);

}  // namespace tovikwap::drivers

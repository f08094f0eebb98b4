#pragma once

#include <chrono>
#include <functional>

#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/status.h"

namespace tovikwap::drivers {

// Tries a lock every `poll` on `clock` until it is taken or `limit` has
// passed: taken, busy when the limit passed first, or the failure of the
// attempt that could not try at all.
platform::Result<platform::LockState> wait_for_lock(
    platform::Clock& clock, const std::function<platform::Result<platform::LockState>()>& try_once,
    std::chrono::milliseconds poll, std::chrono::milliseconds limit);

}  // namespace tovikwap::drivers

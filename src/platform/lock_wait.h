#pragma once

#include <chrono>
#include <functional>

#include "platform/clock.h"
#include "platform/status.h"

namespace tovikwap::platform {

enum class LockState { taken, busy };

// Tries a lock every `poll` on `clock` until it is taken or `limit` has
// passed: taken, busy when the limit passed first, or the failure of the
// attempt that could not try at all.
Result<LockState> wait_for_lock(Clock& clock, const std::function<Result<LockState>()>& try_once,
                                std::chrono::milliseconds poll, std::chrono::milliseconds limit);

}  // namespace tovikwap::platform

/*
 * Repeats a lock attempt through holds_within until one takes the lock or fails outright.
 */
#include "platform/lock_wait.h"

#include "holds_within.h"

namespace tovikwap::platform {

Result<LockState> wait_for_lock(Clock& clock, const std::function<Result<LockState>()>& try_once,
                                std::chrono::milliseconds poll, std::chrono::milliseconds limit) {
  Result<LockState> attempt = LockState::busy;
  const bool ended = holds_within(clock, limit, poll, [&] {
    attempt = try_once();
    return !attempt || *attempt == LockState::taken;
  });
  // The last attempt holds either the taken lock or the failure to report.
  if (ended) return attempt;
  return LockState::busy;
}

}  // namespace tovikwap::platform

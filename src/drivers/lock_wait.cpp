#include "drivers/lock_wait.h"

#include "polling.h"

namespace tovikwap::drivers {

using platform::LockState;

platform::Result<LockState> wait_for_lock(platform::Clock& clock,
                                          const std::function<platform::Result<LockState>()>& try_once,
                                          std::chrono::milliseconds poll, std::chrono::milliseconds limit) {
  platform::Result<LockState> attempt = LockState::busy;
  const bool ended = holds_within(clock, limit, poll, [&] {
    attempt = try_once();
    return !attempt || *attempt == LockState::taken;
  });
  if (ended) return attempt;
  return LockState::busy;
}

}  // namespace tovikwap::drivers

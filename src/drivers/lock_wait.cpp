#include "drivers/lock_wait.h"

namespace tovikwap::drivers {

using platform::LockState;

platform::Result<LockState> wait_for_lock(platform::Clock& clock,
                                          const std::function<platform::Result<LockState>()>& try_once,
                                          std::chrono::milliseconds poll, std::chrono::milliseconds limit) {
  const auto until = clock.now() + limit;
  for (;;) {
    const auto attempt = try_once();
    if (!attempt || *attempt == LockState::taken) return attempt;
    if (clock.now() >= until) return LockState::busy;
    clock.sleep_for(poll);
  }
}

}  // namespace tovikwap::drivers

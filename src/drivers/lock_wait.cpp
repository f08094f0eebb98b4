#include "drivers/lock_wait.h"

#include "polling.h"

namespace tovikwap::drivers {

platform::Status wait_for_lock(platform::Clock& clock, const std::function<platform::Status()>& try_once,
                               std::chrono::milliseconds poll, std::chrono::milliseconds limit) {
  platform::Status attempt;
  (void)holds_within(clock, limit, poll, [&] {
    attempt = try_once();
    return attempt.ok() || attempt.kind() != platform::Status::Kind::busy;
  });
  return attempt;
}

}  // namespace tovikwap::drivers

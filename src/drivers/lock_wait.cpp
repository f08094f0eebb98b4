/*
 * Repeats a lock attempt through holds_within(), stopping at success or at any failure other than
 * busy, and returns the last attempt's status.
 */
#include "drivers/lock_wait.h"

#include "polling.h"

namespace tovikwap::drivers {

Status wait_for_lock(platform::Clock& clock, const std::function<Status()>& try_once, std::chrono::milliseconds poll,
                     std::chrono::milliseconds limit) {
  Status attempt;
  (void)holds_within(clock, limit, poll, [&] {
    attempt = try_once();
    return attempt.ok() || attempt.kind() != Status::Kind::busy;
  });
  return attempt;
}

}  // namespace tovikwap::drivers

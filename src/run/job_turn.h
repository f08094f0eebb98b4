#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/status.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/job_lock.h"

namespace tovikwap {

// How a job waits for its turn at the browser.
struct TurnRules {
  // How often a waiter looks at the lock and the line.
  std::chrono::milliseconds look_every{200};
  // A holder that has not moved on for this long is taken for stuck. Longer
  // than anything a job does between two lines it prints: a recipient's turn
  // at its bounds (a 30-minute upload, a 10-minute pending message, a
  // 65,536-character message typed at ChromeDriver's 30 s and 50 ms a
  // character, about 55 minutes, and the minute-long page, session and
  // command limits), a driver download (about 6 minutes) or the login script
  // (10 minutes).
  std::chrono::milliseconds stall_limit{std::chrono::hours(2)};
  // A waiter ahead in line that leaves the lock free this long is not
  // coming (stopped, or hung): it is passed over.
  std::chrono::milliseconds hand_over_grace{std::chrono::seconds(10)};
  // A job takes a free lock with nobody ahead only once a job started just
  // before it would stand in line too: on a busy machine a process runs its
  // first instructions well after it was started. That is `settle_factor`
  // times as long after its own start as this job took to join, within the
  // floor and the cap.
  int settle_factor = 4;
  std::chrono::milliseconds settle_floor{50};
  std::chrono::milliseconds settle_cap{std::chrono::seconds(2)};
};

// Stands in line and takes the lock when this job's turn comes: first come,
// first served, by the processes' start. Waits for as long as each holder
// keeps moving on, however long the line, and `tell`s once, when it first
// has to wait, who has the browser and how many jobs are ahead. Answers why
// it gave up when it does: the lock cannot be had, or a holder stopped
// moving on.
Status wait_for_turn(platform::Clock& clock, platform::JobLock& lock,
                     const std::function<void(const std::string&)>& tell, const TurnRules& rules = {});

// The job's turn at the browser: the machine-wide job lock, waited for in
// line at the job's first check of the browser and held from then on,
// through the hand-off to the login script and all of the sending, until
// the run lets it go. The jobs in line see it move on with every line the
// job prints (Report::line tells the lock).
class JobTurn {
 public:
  JobTurn(platform::Clock& clock, platform::JobLock& lock, platform::Console& console)
      : clock_(clock), lock_(lock), console_(console) {}

  // Waits for the turn the first time, saying so once on standard error when
  // another job has it; answers the same every time after: held, or why it
  // cannot be had.
  Status take();
  // Whether take() has been asked for the turn.
  bool asked() const { return asked_; }
  // Held, why it could not be had, or that it was never asked for.
  Status held() const;
  // Lets the turn go, for the job in line after this one; nothing when not
  // held.
  void release();

 private:
  platform::Clock& clock_;
  platform::JobLock& lock_;
  platform::Console& console_;
  bool asked_ = false;
  std::optional<std::string> refused_;
};

}  // namespace tovikwap

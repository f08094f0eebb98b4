/*
 * Queues this process for the machine-wide job lock and blocks until it holds the lock or gives
 * up. JobTurn::take() runs the wait once and stores a refusal, which held() then reports. The wait
 * itself is a polling loop over a fresh view of the line: each look tries the lock, goes on
 * waiting or ends with a failure. What one look must remember for the next (waiters passed over,
 * how long the lock has been free, the holder's last progress) lives in the Turn object.
 */
#include "run/job_turn.h"

#include <algorithm>
#include <set>

#include "polling.h"

namespace tovikwap {
namespace {

std::string minutes(std::chrono::milliseconds duration) {
  return std::to_string(std::chrono::duration_cast<std::chrono::minutes>(duration).count()) + " minutes";
}

class Turn {
 public:
  Turn(platform::Clock& clock, platform::JobLock& lock, const std::function<void(const std::string&)>& tell,
       const TurnRules& rules)
      : clock_(clock), lock_(lock), tell_(tell), rules_(rules), me_(lock.join()), settled_(settled_at()) {}

  Status wait() {
    bool told = false;
    return poll<Status>(clock_, rules_.look_every, [&](std::chrono::milliseconds& pause) -> std::optional<Status> {
      const auto view = lock_.look();
      // Without a view of the line the lock alone decides.
      const bool my_turn = !view || (!view->holder && !someone_ahead(*view));
      // Still settling, so the next look comes when the settling time ends, and nothing is told
      // because no other job is known to be in the way.
      if (my_turn && clock_.now() < settled_) {
        pause = std::chrono::duration_cast<std::chrono::milliseconds>(settled_ - clock_.now());
        return std::nullopt;
      }
      if (my_turn) {
        const Status attempt = lock_.try_take();
        if (attempt.ok()) return Status();
        // Busy means another job took the lock between the look and the attempt, so the wait goes
        // on; any other failure ends it.
        if (attempt.kind() != Status::Kind::busy) return Status::failure(attempt.message());
      }
      if (!told) {
        told = true;
        tell_(waiting_words(view ? &*view : nullptr));
      }
      if (view) {
        if (Status waiting = keep_waiting(*view); !waiting.ok()) return waiting;
      }
      return std::nullopt;
    });
  }

 private:
  // When a job started just before this one would stand in line too.
  platform::Clock::TimePoint settled_at() const {
    // Time already spent joining counts toward the settling time. With the default rules, joining
    // after 100 ms gives 400 ms, so 300 ms remain; after 5 ms the floor gives 50, so 45 remain;
    // after 3 s the cap of 2 s has already passed and nothing remains.
    auto settle = std::clamp(rules_.settle_factor * me_.joined_after, rules_.settle_floor, rules_.settle_cap);
    return clock_.now() + (settle > me_.joined_after ? settle - me_.joined_after : std::chrono::milliseconds(0));
  }

  size_t ahead(const platform::LockView& view) const {
    size_t count = 0;
    for (const platform::Waiter& other : view.waiting) {
      if (other.pid != me_.pid && other.comes_before(me_) && passed_over_.count(other.pid) == 0) ++count;
    }
    return count;
  }
  bool someone_ahead(const platform::LockView& view) const { return ahead(view) > 0; }

  // Who has the browser, and how many jobs come first; `view` is null where
  // the line cannot be seen.
  static std::string waiting_words(const platform::LockView* view, size_t jobs_ahead) {
    std::string words = "This job waits for its turn at the browser";
    if (view == nullptr || view->holder) {
      // A null view enters this branch too, so it must be ruled out before the holder is read.
      // Process id 0 stands for a holder whose process is not known.
      const bool known = view != nullptr && view->holder->pid != 0;
      words += ", which " +
               (known ? "the tovikwap job of process " + std::to_string(view->holder->pid) : "another tovikwap job") +
               " has";
    }
    if (view == nullptr) return words + ".";
    if (jobs_ahead == 0) return words + "; no other job is ahead of this one in line.";
    return words + "; " + std::to_string(jobs_ahead) + (jobs_ahead == 1 ? " job is" : " jobs are") +
           " ahead of this one in line.";
  }
  std::string waiting_words(const platform::LockView* view) const {
    return waiting_words(view, view == nullptr ? 0 : ahead(*view));
  }

  // Whether the wait may go on: the holder moves on, or the lock is free
  // and the one whose turn it is takes it in time.
  Status keep_waiting(const platform::LockView& view) {
    const auto now = clock_.now();
    if (!view.holder) {
      if (!free_since_) free_since_ = now;
      // Everyone ahead is passed over at once, and the next look then finds nobody ahead.
      if (now - *free_since_ >= rules_.hand_over_grace) {
        for (const platform::Waiter& other : view.waiting) {
          if (other.pid != me_.pid && other.comes_before(me_)) passed_over_.insert(other.pid);
        }
      }
      return {};
    }
    // The grace period covers one unbroken free stretch, so a holder seen in between starts it
    // afresh.
    free_since_.reset();
    const platform::Holder& holder = *view.holder;
    // A new holder or new progress restarts the stall clock; the first holder seen also lands
    // here, which sets moved_on_ before it is read below.
    if (!seen_ || seen_->pid != holder.pid || seen_->progress != holder.progress) {
      seen_ = holder;
      moved_on_ = now;
      return {};
    }
    if (now - moved_on_ < rules_.stall_limit) return {};
    const std::string who = holder.pid != 0 ? " (process " + std::to_string(holder.pid) + ")" : "";
    return Status::failure("the tovikwap job that has the browser" + who + " has printed nothing for " +
                           minutes(rules_.stall_limit) +
                           ", longer than any one recipient takes: this job stopped waiting for it");
  }

  platform::Clock& clock_;
  platform::JobLock& lock_;
  const std::function<void(const std::string&)>& tell_;
  const TurnRules& rules_;
  const platform::Waiter me_;
  // Must stay declared after rules_ and me_: members are initialized in declaration order, and
  // settled_at() reads both.
  const platform::Clock::TimePoint settled_;
  std::set<std::uint64_t> passed_over_;
  std::optional<platform::Clock::TimePoint> free_since_;
  std::optional<platform::Holder> seen_;
  platform::Clock::TimePoint moved_on_{};
};

}  // namespace

Status wait_for_turn(platform::Clock& clock, platform::JobLock& lock,
                     const std::function<void(const std::string&)>& tell, const TurnRules& rules) {
  return Turn(clock, lock, tell, rules).wait();
}

Status JobTurn::take() {
  if (asked_) return held();
  // Set before the wait, so a refusal is final too: later calls answer from held() without joining
  // the line again.
  asked_ = true;
  const Status waited = wait_for_turn(clock_, lock_, [this](const std::string& line) { console_.err_line(line); });
  if (!waited.ok()) {
    refused_ = "Cannot take the lock that gives one tovikwap job at a time the browser: " + waited.message();
  }
  return held();
}

Status JobTurn::held() const {
  if (refused_) return Status::failure(*refused_);
  if (!asked_) return Status::failure("This job has not taken its turn at the browser");
  return {};
}

void JobTurn::release() { lock_.release(); }

}  // namespace tovikwap

// The waiting rules of the job lock, on the virtual clock.

#include <gtest/gtest.h>

#include "fakes.h"
#include "run/job_turn.h"

namespace tovikwap::testing {
namespace {

using namespace std::chrono_literals;
using platform::Holder;
using platform::Waiter;

// What a wait tells on standard error.
struct Told {
  std::vector<std::string> lines;
  std::function<void(const std::string&)> tell() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

// No fixed hour: a holder that keeps moving on is waited for however long
// it takes; one that stops is given up on after the limit, with the reason.
TEST(JobTurn, WaitsWhileTheHolderMovesOnAndGivesUpOnOneThatStopped) {
  struct Case {
    const char* what;
    std::chrono::minutes moves_every;  // 0: never
    std::chrono::hours holds_for;
    bool taken;
    std::chrono::milliseconds ends_after;
  };
  const Case cases[] = {
      {"a long job that keeps moving on", 90min, 7h, true, 7h},
      {"a job that moved on once, then stopped", 0min, 5h, false, 2h},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    FakeJobLock lock;
    lock.holder = Holder{4242, 0};
    auto last_move = clock.now();
    lock.on_look = [&](FakeJobLock& l) {
      if (clock.elapsed() >= c.holds_for) l.holder.reset();
      if (l.holder && c.moves_every.count() > 0 && clock.now() - last_move >= c.moves_every) {
        ++l.holder->progress;
        last_move = clock.now();
      }
    };
    Told told;
    const Status waited = wait_for_turn(clock, lock, told.tell());
    EXPECT_EQ(waited.ok(), c.taken) << c.what;
    // Once, however long the wait.
    EXPECT_EQ(told.lines, std::vector<std::string>{"This job waits for its turn at the browser, which the tovikwap "
                                                   "job of process 4242 has; no other job is ahead of this one in "
                                                   "line."})
        << c.what;
    EXPECT_EQ(lock.held, c.taken) << c.what;
    EXPECT_GE(clock.elapsed(), c.ends_after) << c.what;
    EXPECT_LT(clock.elapsed(), c.ends_after + 1s) << c.what;
    if (!c.taken) {
      EXPECT_EQ(waited.message(),
                "the tovikwap job that has the browser (process 4242) has printed nothing for 120 minutes, longer "
                "than any one recipient takes: this job stopped waiting for it");
    }
  }
}

// First come, first served: a job that started earlier and waits goes
// first, also when the lock comes free while this job looks; a job that
// started later never does.
TEST(JobTurn, AnEarlierWaiterGoesFirst) {
  FakeClock clock;
  FakeJobLock lock;
  const Waiter earlier{300, lock.me.started - 1};
  const Waiter same_start_smaller_id{50, lock.me.started};
  const Waiter later{200, lock.me.started + 1};
  lock.holder = Holder{7, 3};
  lock.others = {later, same_start_smaller_id, earlier};
  std::vector<std::string> order;
  lock.on_look = [&](FakeJobLock& l) {
    // The holder leaves at 1 min; each waiter ahead takes the lock one look
    // after it comes free, and keeps it for a minute.
    const auto at = clock.elapsed();
    if (at >= 1min && l.holder && l.holder->pid == 7) l.holder.reset();
    if (!l.holder && !l.others.empty() && l.others.back().pid != later.pid) {
      const Waiter next = l.others.back();
      l.others.pop_back();
      l.holder = Holder{next.pid, 0};
      order.push_back(std::to_string(next.pid) + " at " + std::to_string(at.count() / 1000) + "s");
    } else if (l.holder && l.holder->pid != 7 && at >= 1min * static_cast<int>(order.size() + 1)) {
      l.holder.reset();
    }
  };
  lock.on_try = [&](FakeJobLock&) { order.push_back("me at " + std::to_string(clock.elapsed().count() / 1000) + "s"); };
  Told told;
  ASSERT_TRUE(wait_for_turn(clock, lock, told.tell()).ok());
  EXPECT_EQ(order, (std::vector<std::string>{"300 at 60s", "50 at 120s", "me at 180s"}));
  EXPECT_EQ(told.lines, std::vector<std::string>{"This job waits for its turn at the browser, which the tovikwap job "
                                                 "of process 7 has; 2 jobs are ahead of this one in line."});
  EXPECT_FALSE(lock.others.empty());  // the later waiter still waits
}

// A waiter ahead that leaves the lock free (stopped, hung) holds the line
// up only for the grace; a lock that shows no line is simply tried.
TEST(JobTurn, AWaiterAheadThatDoesNotComeIsPassedOver) {
  FakeClock clock;
  FakeJobLock lock;
  lock.others = {{300, lock.me.started - 1}};
  Told told;
  ASSERT_TRUE(wait_for_turn(clock, lock, told.tell()).ok());
  EXPECT_EQ(told.lines,
            std::vector<std::string>{"This job waits for its turn at the browser; 1 job is ahead of this one in line."});
  EXPECT_GE(clock.elapsed(), 10s);
  EXPECT_LT(clock.elapsed(), 11s);

  FakeClock blind_clock;
  FakeJobLock blind;
  blind.blind = true;
  blind.holder = Holder{};
  blind.on_try = [&](FakeJobLock& l) {
    if (blind_clock.elapsed() >= 30s) l.holder.reset();
  };
  Told blind_told;
  ASSERT_TRUE(wait_for_turn(blind_clock, blind, blind_told.tell()).ok());
  EXPECT_EQ(blind_told.lines,
            std::vector<std::string>{"This job waits for its turn at the browser, which another tovikwap job has."});
  EXPECT_GE(blind_clock.elapsed(), 30s);
  EXPECT_LT(blind_clock.elapsed(), 31s);
}

TEST(JobTurn, ALockThatCannotBeHadIsAFailureAtOnce) {
  FakeClock clock;
  FakeJobLock lock;
  lock.failure = "Access is denied. (error 5)";
  Told told;
  const Status waited = wait_for_turn(clock, lock, told.tell());
  EXPECT_EQ(waited.message(), "Access is denied. (error 5)");
  EXPECT_LE(clock.elapsed(), 50ms);
  EXPECT_TRUE(told.lines.empty());
}

// A free lock is taken only once a job started just before this one would
// stand in line too, however late its process ran: four times as long after
// this job's start as it took to join itself. Such a job goes first; without
// one, the lock is taken at that moment.
TEST(JobTurn, AJobStartedJustBeforeThatJoinsLateStillGoesFirst) {
  for (const bool earlier_comes : {true, false}) {
    FakeClock clock;
    FakeJobLock lock;
    lock.me.joined_after = 30ms;
    const Waiter earlier{300, lock.me.started - 1};
    std::vector<std::string> order;
    lock.on_look = [&](FakeJobLock& l) {
      const auto at = clock.elapsed();
      if (earlier_comes && at >= 60ms && order.empty()) {
        l.holder = Holder{earlier.pid, 0};
        order.push_back("300 at " + std::to_string(at.count()) + "ms");
      }
      if (l.holder && at >= 1s) l.holder.reset();
    };
    lock.on_try = [&](FakeJobLock&) { order.push_back("me at " + std::to_string(clock.elapsed().count()) + "ms"); };
    Told told;
    ASSERT_TRUE(wait_for_turn(clock, lock, told.tell()).ok());
    const std::vector<std::string> expected =
        earlier_comes ? std::vector<std::string>{"300 at 90ms", "me at 1090ms"} : std::vector<std::string>{"me at 90ms"};
    EXPECT_EQ(order, expected);
  }
}

}  // namespace
}  // namespace tovikwap::testing

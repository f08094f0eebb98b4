// The Linux job lock and its line against the real kernel: other processes
// are forked children.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/job_lock.h"

namespace tovikwap::platform {
namespace {

using namespace std::chrono_literals;

std::string outcome(const Status& attempt) {
  if (attempt.ok()) return "taken";
  return attempt.kind() == Status::Kind::busy ? "busy" : "failed: " + attempt.message();
}

std::string unique_name() { return "tovikwap-test-" + std::to_string(::getpid()); }

// A child that takes the lock NAME, moves on `moves` times, then holds it
// until killed.
class ChildHolder {
 public:
  ChildHolder(const std::string& name, int moves) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      auto lock = make_job_lock(name);
      (void)lock->join();
      const Status attempt = lock->try_take();
      for (int i = 0; i < moves; ++i) lock->progressed();
      const char said = attempt.ok() ? 't' : 'b';
      (void)!::write(ready[1], &said, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char said = 0;
    holding_ = ::read(ready[0], &said, 1) == 1 && said == 't';
    ::close(ready[0]);
  }
  ~ChildHolder() { kill(); }
  bool holding() const { return holding_; }
  pid_t pid() const { return pid_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

// The lock is a name the kernel keeps for the holder's socket: nothing in
// the file system stands for it, so no removal or replacement of files lets
// a second job in, and the holder's end, however it ends, frees it.
TEST(PosixJobLock, OneHolderAtATimeWhateverHappensToFiles) {
  const std::string name = unique_name();
  ChildHolder holder(name, 0);
  ASSERT_TRUE(holder.holding());
  auto lock = make_job_lock(name);
  EXPECT_EQ(outcome(lock->try_take()), "busy");
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    EXPECT_EQ(entry.path().filename().string().find(name), std::string::npos) << entry.path();
  }
  std::ofstream(std::filesystem::temp_directory_path() / (name + ".lock")).put('\n');
  EXPECT_EQ(outcome(lock->try_take()), "busy");
  std::filesystem::remove(std::filesystem::temp_directory_path() / (name + ".lock"));

  holder.kill();
  EXPECT_EQ(outcome(lock->try_take()), "taken");
  EXPECT_EQ(outcome(lock->try_take()), "taken");  // held, not taken twice
  lock->release();
  EXPECT_EQ(outcome(make_job_lock(name)->try_take()), "taken");
}

// Waiters see the holder's process and how far it has come, and each other
// by their processes' start; taking the lock leaves the line.
TEST(PosixJobLock, TheLineShowsTheHolderAndTheWaiters) {
  const std::string name = unique_name();
  auto lock = make_job_lock(name);
  auto view = lock->look();
  ASSERT_TRUE(view) << view.status().message();
  EXPECT_FALSE(view->holder);
  EXPECT_TRUE(view->waiting.empty());

  ChildHolder holder(name, 3);
  ASSERT_TRUE(holder.holding());
  const Waiter me = lock->join();
  EXPECT_EQ(me.pid, static_cast<std::uint64_t>(::getpid()));
  EXPECT_GT(me.started, 0u);
  view = lock->look();
  ASSERT_TRUE(view && view->holder);
  EXPECT_EQ(view->holder->pid, static_cast<std::uint64_t>(holder.pid()));
  EXPECT_EQ(view->holder->progress, 3u);
  ASSERT_EQ(view->waiting.size(), 1u);
  EXPECT_EQ(view->waiting[0].pid, me.pid);
  EXPECT_EQ(view->waiting[0].started, me.started);

  holder.kill();
  view = lock->look();
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->holder);
  ASSERT_EQ(outcome(lock->try_take()), "taken");
  lock->progressed();
  view = lock->look();
  ASSERT_TRUE(view && view->holder);
  EXPECT_EQ(view->holder->pid, me.pid);
  EXPECT_EQ(view->holder->progress, 1u);
  EXPECT_TRUE(view->waiting.empty());
  lock->release();
  view = lock->look();
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->holder);
}

}  // namespace
}  // namespace tovikwap::platform

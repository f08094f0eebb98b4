// The Linux job lock against the real file system.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/job_lock.h"

namespace tovikwap::platform {
namespace {

// "taken", "busy", or the failure with its reason.
std::string outcome(const Result<LockState>& attempt) {
  if (!attempt) return "failed: " + attempt.status().message();
  return *attempt == LockState::taken ? "taken" : "busy";
}

std::filesystem::path fresh_dir() {
  const auto dir = std::filesystem::temp_directory_path() / ("tovikwap-guard-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string fresh_file(const std::filesystem::path& dir, const std::string& name) {
  const auto path = dir / name;
  std::ofstream(path).put('\n');
  return path.string();
}

TEST(PosixJobLock, OneHolderAtATimeAndTheFileServesEveryUser) {
  const auto dir = fresh_dir();
  const std::string path = (dir / "job.lock").string();
  const mode_t old_mask = ::umask(077);
  auto first = make_job_lock(path);
  EXPECT_EQ(outcome(first->try_take()), "taken");
  ::umask(old_mask);
  EXPECT_EQ(outcome(first->try_take()), "taken");  // held, not taken twice
  // Every user locks it (read) and renews its times (write).
  const auto for_all = std::filesystem::perms::others_read | std::filesystem::perms::others_write;
  EXPECT_EQ(std::filesystem::status(path).permissions() & for_all, for_all);

  auto second = make_job_lock(path);
  EXPECT_EQ(outcome(second->try_take()), "busy");
  EXPECT_EQ(outcome(second->try_take()), "busy");
  first.reset();  // as when the holder ends
  EXPECT_EQ(outcome(second->try_take()), "taken");
  std::filesystem::remove_all(dir);
}

// A cleaner of /tmp may remove the file while a job holds it, and a new one
// may take its place. A waiter goes on waiting for the holder, and one that
// then locks the old file must not take that for the lock, or it and the
// new file's holder drive the browser at once.
TEST(PosixJobLock, AFileRemovedOrReplacedMeanwhileIsNoLock) {
  const auto dir = fresh_dir();
  const std::string path = (dir / "job.lock").string();
  auto holder = make_job_lock(path);
  ASSERT_EQ(outcome(holder->try_take()), "taken");
  auto waiter = make_job_lock(path);
  EXPECT_EQ(outcome(waiter->try_take()), "busy");
  std::filesystem::remove(path);
  std::filesystem::rename(fresh_file(dir, "new"), path);
  EXPECT_EQ(outcome(waiter->try_take()), "busy");  // the holder still has the browser
  holder.reset();
  auto newcomer = make_job_lock(path);
  ASSERT_EQ(outcome(newcomer->try_take()), "taken");
  EXPECT_EQ(outcome(waiter->try_take()), "busy");
  newcomer.reset();
  EXPECT_EQ(outcome(waiter->try_take()), "taken");
  std::filesystem::remove_all(dir);
}

// Cleaners judge a file by its times; a job renews them when it takes the
// lock and whenever it asks again while holding it.
TEST(PosixJobLock, HoldingKeepsTheFileYoung) {
  const auto dir = fresh_dir();
  const std::string path = (dir / "job.lock").string();
  const auto ten_days_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(240);
  auto age = [&] { return std::filesystem::file_time_type::clock::now() - std::filesystem::last_write_time(path); };
  fresh_file(dir, "job.lock");
  std::filesystem::last_write_time(path, ten_days_ago);
  auto lock = make_job_lock(path);
  ASSERT_EQ(outcome(lock->try_take()), "taken");
  EXPECT_LT(age(), std::chrono::minutes(1));
  std::filesystem::last_write_time(path, ten_days_ago);
  ASSERT_EQ(outcome(lock->try_take()), "taken");
  EXPECT_LT(age(), std::chrono::minutes(1));
  std::filesystem::remove_all(dir);
}

TEST(PosixJobLock, APlantedLinkOrFifoIsAnErrorNotAWaitOrAFollow) {
  const auto dir = fresh_dir();
  const auto target = dir / "target";
  std::filesystem::create_symlink(target, dir / "link.lock");
  ASSERT_EQ(::mkfifo((dir / "fifo.lock").c_str(), 0666), 0);
  for (const char* name : {"link.lock", "fifo.lock"}) {
    const auto attempt = make_job_lock((dir / name).string())->try_take();
    EXPECT_FALSE(attempt.ok()) << name;
    EXPECT_NE(attempt.status().message().find(name), std::string::npos) << attempt.status().message();
  }
  EXPECT_FALSE(std::filesystem::exists(target));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovikwap::platform

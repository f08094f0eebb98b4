/*
 * Checks the file lock's contract within one process: one holder at a time, release on
 * destruction, and a distinct error when the lock file cannot be made.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "drivers/driver_cache.h"
#include "platform/filesystem.h"

namespace tovikwap::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileLock, ExcludesASecondHolderUntilReleased) {
  const fs::path folder = fs::temp_directory_path() / platform::utf8_path(drivers::unique_name("tw-lock-"));
  fs::create_directories(folder);
  const std::string path = platform::utf8_string(folder / "install.lock");

  auto first = make_file_lock(path);
  const Status taken = first->try_take();
  ASSERT_TRUE(taken.ok()) << taken.message();
  // Making the second lock object succeeds while the first holds the file; the conflict shows in
  // try_take().
  auto second = make_file_lock(path);
  const Status busy = second->try_take();
  EXPECT_FALSE(busy.ok());
  EXPECT_EQ(busy.kind(), Status::Kind::busy) << busy.message();

  // Destroying the holder releases the lock, and the object that was refused can then try again.
  first.reset();
  const Status third = second->try_take();
  EXPECT_TRUE(third.ok()) << third.message();

  // A missing folder must not be reported as busy, which would suggest that another holder exists.
  const Status missing = make_file_lock(platform::utf8_string(folder / "no-such-folder" / "install.lock"))->try_take();
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.kind(), Status::Kind::busy);
  EXPECT_FALSE(missing.message().empty());

  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace tovikwap::platform

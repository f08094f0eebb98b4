#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "drivers/driver_cache.h"
#include "drivers/paths.h"

namespace tovikwap::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileLock, ExcludesASecondHolderUntilReleased) {
  const fs::path folder = fs::temp_directory_path() / drivers::utf8_path(drivers::unique_name("tw-lock-"));
  fs::create_directories(folder);
  const std::string path = drivers::utf8_string(folder / "install.lock");

  LockAttempt first = try_lock_file(path);
  ASSERT_TRUE(first.lock) << first.error;
  const LockAttempt second = try_lock_file(path);
  EXPECT_FALSE(second.lock);
  EXPECT_TRUE(second.busy);
  EXPECT_TRUE(second.error.empty());

  first.lock.reset();
  const LockAttempt third = try_lock_file(path);
  EXPECT_TRUE(third.lock) << third.error;

  const LockAttempt missing = try_lock_file(drivers::utf8_string(folder / "no-such-folder" / "install.lock"));
  EXPECT_FALSE(missing.lock);
  EXPECT_FALSE(missing.busy);
  EXPECT_FALSE(missing.error.empty());

  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace tovikwap::platform

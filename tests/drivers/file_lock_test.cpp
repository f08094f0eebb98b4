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
  const auto taken = first->try_take();
  ASSERT_TRUE(taken && *taken == LockState::taken) << taken.status().message();
  auto second = make_file_lock(path);
  const auto busy = second->try_take();
  ASSERT_TRUE(busy) << busy.status().message();  // busy is no failure
  EXPECT_EQ(*busy, LockState::busy);

  first.reset();
  const auto third = second->try_take();
  EXPECT_TRUE(third && *third == LockState::taken) << third.status().message();

  const auto missing = make_file_lock(platform::utf8_string(folder / "no-such-folder" / "install.lock"))->try_take();
  EXPECT_FALSE(missing);
  EXPECT_FALSE(missing.status().message().empty());

  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace tovikwap::platform

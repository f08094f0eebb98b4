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

  auto first = try_lock_file(path);
  ASSERT_TRUE(first && *first) << first.status().message();
  const auto second = try_lock_file(path);
  ASSERT_TRUE(second) << second.status().message();  // busy is no failure
  EXPECT_FALSE(*second);

  first->reset();
  const auto third = try_lock_file(path);
  EXPECT_TRUE(third && *third) << third.status().message();

  const auto missing = try_lock_file(drivers::utf8_string(folder / "no-such-folder" / "install.lock"));
  EXPECT_FALSE(missing);
  EXPECT_FALSE(missing.status().message().empty());

  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace tovikwap::platform

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "append_records.h"
#include "platform/append_file.h"

namespace tovikwap::testing {
namespace {

TEST(AppendFile, TwoProcessesAppendingAtOnceNeverMixInsideARecord) {
  const auto path = std::filesystem::temp_directory_path() / ("tovikwap-append-" + std::to_string(::getpid()));
  std::filesystem::remove(path);
  constexpr int kRecords = 300;
  std::vector<pid_t> children;
  for (char who : {'a', 'b'}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::string error;
      auto file = platform::open_append_file(path.string(), &error);
      const std::string record = concurrent_append_record(who);
      for (int i = 0; i < kRecords; ++i) {
        if (!file || !file->append(record, &error)) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  expect_whole_records(path, kRecords);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace tovikwap::testing

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/append_file.h"
#include "reporting/report.h"

namespace tovikwap::testing {
namespace {

TEST(AppendFile, TwoProcessesAppendingAtOnceNeverMixInsideARecord) {
  const auto path = std::filesystem::temp_directory_path() / ("tovikwap-append-" + std::to_string(::getpid()));
  std::filesystem::remove(path);
  constexpr int kRecords = 300;
  const platform::LocalTime t{2026, 12, 16, 9, 30, 0};
  std::vector<pid_t> children;
  for (char who : {'a', 'b'}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::string error;
      auto file = platform::open_append_file(path.string(), &error);
      const std::string record = format_record(t, "Error - " + std::string(200, who) + "\nsecond line");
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
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  const std::string expect_a = format_record(t, "Error - " + std::string(200, 'a') + "\nsecond line");
  const std::string expect_b = format_record(t, "Error - " + std::string(200, 'b') + "\nsecond line");
  std::string rest = content.str();
  int a = 0, b = 0;
  while (!rest.empty()) {
    if (rest.rfind(expect_a, 0) == 0) {
      ++a;
      rest.erase(0, expect_a.size());
    } else if (rest.rfind(expect_b, 0) == 0) {
      ++b;
      rest.erase(0, expect_b.size());
    } else {
      FAIL() << "a record was broken at: " << rest.substr(0, 80);
    }
  }
  EXPECT_EQ(a, kRecords);
  EXPECT_EQ(b, kRecords);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace tovikwap::testing

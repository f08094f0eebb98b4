/*
 * Lets forked children append to a real file and judges its content afterwards: once for two
 * writers at work together, once for a record cut short. The children answer only through their
 * exit status, because a gtest failure noted in a forked child never reaches the parent. The file
 * is named after the test's process id, so runs at the same time do not share it.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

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
      auto file = platform::open_append_file(path.string(), platform::Durability::cached);
      const std::string record = concurrent_append_record(who);
      for (int i = 0; i < kRecords; ++i) {
        // `_exit` ends the child without running the exit handlers or flushing the buffers it
        // copied from the test program at the fork.
        if (!file || !(*file)->append(record).ok()) ::_exit(1);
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


// A full disk takes part of a record: the next record must still start a
// line of its own. A file size limit plays the full disk.
TEST(AppendFile, ARecordTheDiskTookOnlyPartOfIsEndedBeforeTheNext) {
  const auto path = std::filesystem::temp_directory_path() / ("tovikwap-partial-" + std::to_string(::getpid()));
  std::filesystem::remove(path);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // By default this signal would kill the child at the write past the limit; ignored, it leaves
    // the write to fail with an error.
    std::signal(SIGXFSZ, SIG_IGN);
    auto file = std::move(*platform::open_append_file(path.string(), platform::Durability::cached));
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit moves, so the child may raise it again without privileges.
    const rlim_t hard = limit.rlim_max;
    limit.rlim_cur = 10;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const bool first = file->append("0123456789 cut here\r\n").ok();
    limit.rlim_cur = hard;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const bool second = file->append("next record\r\n").ok();
    ::_exit(!first && second ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::stringstream content;
  content << std::ifstream(path, std::ios::binary).rdbuf();
  EXPECT_EQ(content.str(), "0123456789\r\nnext record\r\n");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace tovikwap::testing

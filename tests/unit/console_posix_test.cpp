#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "machine.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace tovikwap::testing {
namespace {

// The caller closed its end of our standard output: lines are lost, the job
// goes on.
TEST(PosixConsole, ClosedStandardOutputDoesNotEndTheProcess) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);  // no reader from the start
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(ends[1], STDOUT_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    platform::Console& console = system_console();
    for (int i = 0; i < 3; ++i) {
      console.out_line("success");
      console.err_line("Could not write to errors.log");
    }
    // Waits for the writer, which meets the closed pipe.
    (void)console.drain(platform::system_clock(), std::chrono::seconds(5));
    ::_exit(7);
  }
  ::close(ends[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 7);
}

}  // namespace
}  // namespace tovikwap::testing

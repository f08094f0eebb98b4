/*
 * Hands output to a second process of this executable through a pipe, and reads it on the other
 * side. keep runs in the ending process: it spawns the child, writes the encoded parts and closes
 * the pipe. take runs in the child and reads until that close, which is its mark that the output
 * is complete. Both sides count kHandOverLimit on a steady clock from their own start.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/output_keeper.h"
#include "platform/posix_util.h"
#include "platform/spawn_posix.h"

namespace tovikwap::platform {
namespace {

using Deadline = std::chrono::steady_clock::time_point;

// Never negative, since poll takes a negative time as no limit at all; less than one millisecond
// left gives 0.
int milliseconds_left(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Writes all of `bytes` to `fd` (non-blocking) before the deadline.
Status write_before(int fd, std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    // A full pipe (EAGAIN) or a signal (EINTR) is no failure: the loop waits for room and writes
    // again. The deadline is looked at only here, when a write made no progress.
    if (written < 0 && errno != EAGAIN && errno != EINTR) return posix_error("cannot hand it over", errno);
    pollfd ready{fd, POLLOUT, 0};
    if (::poll(&ready, 1, milliseconds_left(deadline)) == 0) {
      return Status::failure("it did not take the output within the time limit");
    }
  }
  return {};
}

class PosixOutputKeeper final : public OutputKeeper {
 public:
  // The keeper is this executable again, with our standard output and
  // error, and not ended with us (no PR_SET_PDEATHSIG): it outlives us by
  // design. The output reaches it through a pipe on its standard input.
  Status keep(const std::vector<PendingOutput>& output) override {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return posix_error("cannot name this program's executable", errno);
    const std::string executable(self, static_cast<std::size_t>(n));
    int channel[2];
    // O_CLOEXEC keeps the write end from staying open in the keeper, where it would hold off the
    // end of input that take waits for.
    if (::pipe2(channel, O_CLOEXEC) != 0) return posix_error("cannot make a pipe", errno);
    const auto pid = spawn_child(executable, {executable, kKeepOutputWord},
                                 {.input = channel[0], .output = STDOUT_FILENO, .error = STDERR_FILENO},
                                 "cannot run " + executable);
    ::close(channel[0]);
    if (!pid) {
      ::close(channel[1]);
      return pid.status();
    }
    ::fcntl(channel[1], F_SETFL, O_NONBLOCK);
    const Status handed = write_before(channel[1], encode_pending(output),
                                       std::chrono::steady_clock::now() + kHandOverLimit);
    ::close(channel[1]);
    // A keeper that was not given everything is ended, so that it does not go on holding our
    // standard output and error.
    if (!handed.ok()) ::kill(*pid, SIGKILL);
    return handed;
  }

  Result<std::vector<PendingOutput>> take() override {
    const Deadline deadline = std::chrono::steady_clock::now() + kHandOverLimit;
    std::string bytes;
    char buffer[65536];
    for (;;) {
      pollfd ready{STDIN_FILENO, POLLIN, 0};
      const int polled = ::poll(&ready, 1, milliseconds_left(deadline));
      // The time left is worked out again from the fixed deadline, so signals do not lengthen the
      // wait.
      if (polled < 0 && errno == EINTR) continue;
      if (polled == 0) return Status::failure("the run that started this keeper did not hand its output over in time");
      const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return posix_error("cannot read the output handed over", errno);
      if (got == 0) return decode_pending(bytes);
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
  }
};

}  // namespace

OutputKeeper& system_output_keeper() {
  static PosixOutputKeeper keeper;
  return keeper;
}

}  // namespace tovikwap::platform

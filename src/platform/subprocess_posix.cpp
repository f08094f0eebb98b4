/*
 * Runs programs without a shell, either as long-lived children read line by line or as single
 * commands whose whole output is collected. Both go through spawn(), which leaves a pid to reap
 * and the read end of a pipe to close. A long-lived child is read with read_line() until
 * discard_output() hands the pipe to a background thread; after that no more lines are returned.
 * stop() ends the child first, then the thread, and closes the pipe last.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/posix_util.h"
#include "platform/spawn_posix.h"
#include "platform/subprocess.h"

namespace tovikwap::platform {
namespace {

// Plain values without a destructor: whoever receives them must reap the pid and close the
// descriptor.
struct Spawned {
  pid_t pid = -1;
  int output = -1;  // read end of the child's standard output
};

// Without a shell. The child dies with us, so a ChromeDriver of ours never
// outlives the program even when it is killed. Standard output goes into a
// pipe, standard input and error to /dev/null.
Result<Spawned> spawn(const std::string& executable, const std::vector<std::string>& args) {
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return posix_error("", errno);
  std::vector<std::string> argv{executable};
  argv.insert(argv.end(), args.begin(), args.end());
  // Our copy of the write end is closed right after this, whatever the result, or a reader would
  // never see the end of the output.
  const auto pid =
      spawn_child(executable, argv, {.output = out_pipe[1], .dies_with_parent = true}, "cannot start " + executable);
  ::close(out_pipe[1]);
  if (!pid) {
    ::close(out_pipe[0]);
    return pid.status();
  }
  return Spawned{*pid, out_pipe[0]};
}

// True only when this call collected the child. With WNOHANG waitpid gives 0 while the child still
// runs, which answers false, as an error does.
bool reap(pid_t pid, int* status, bool block) {
  int result;
  do {
    result = ::waitpid(pid, status, block ? 0 : WNOHANG);
  } while (result < 0 && errno == EINTR);
  return result == pid;
}

// SIGTERM first so it can clean up, SIGKILL when it does not go.
void terminate(pid_t pid) {
  ::kill(pid, SIGTERM);
  // 100 rounds of 10 ms give the child about one second to leave by itself.
  for (int i = 0; i < 100; ++i) {
    if (reap(pid, nullptr, false)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  reap(pid, nullptr, true);
}

class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, int output) : pid_(pid), output_(output) {}
  ~PosixChild() override { stop(); }

  bool running() override {
    if (pid_ < 0) return false;
    // A reaped pid is forgotten at once: the system may give the number to another process, which
    // stop() must not signal.
    if (reap(pid_, nullptr, false)) pid_ = -1;
    return pid_ >= 0;
  }

  void stop() override {
    if (pid_ >= 0) terminate(pid_);
    pid_ = -1;
    // Closed only once the child is gone: a write into a pipe without a
    // reader would kill it with SIGPIPE.
    stopping_ = true;
    // The thread uses the descriptor and this object, so it has to end before either goes.
    if (drain_.joinable()) drain_.join();
    if (output_ >= 0) ::close(output_);
    output_ = -1;
  }

  std::optional<std::string> read_line(std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Buffered lines are served first, even when the limit is zero or the output has been
      // closed.
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        // A line "abc\r\n" is returned as "abc".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      // Once there is a drain thread, the pipe is read by that thread alone.
      if (output_ < 0 || drain_.joinable()) return std::nullopt;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{output_, POLLIN, 0};
      // The time left is worked out anew in each round, so a signal or a partial line does not
      // extend the limit.
      const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      // A last line without its '\n' stays in pending_ and is not returned.
      if (got <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<size_t>(got));
    }
  }

  void discard_output() override {
    // The thread stays joinable after its function has returned, until stop() joins it, so a
    // second call never starts a second thread.
    if (output_ < 0 || drain_.joinable()) return;
    pending_.clear();
    drain_ = std::thread([fd = output_, this] {
      char buffer[4096];
      while (!stopping_) {
        pollfd entry{fd, POLLIN, 0};
        // The timeout brings the thread back to stopping_ about every 100 ms while the pipe is
        // silent.
        const int ready = ::poll(&entry, 1, 100);
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0) continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0 || (got < 0 && errno != EINTR)) return;
      }
    });
  }

 private:
  pid_t pid_;
  int output_;
  std::string pending_;
  std::atomic<bool> stopping_{false};
  std::thread drain_;
};

class PosixSubprocesses final : public Subprocesses {
 public:
  Result<std::unique_ptr<ChildProcess>> start(const std::string& executable,
                                              const std::vector<std::string>& args) override {
    const auto child = spawn(executable, args);
    if (!child) return child.status();
    return std::make_unique<PosixChild>(child->pid, child->output);
  }

  Result<std::string> capture_output(const std::string& executable, const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit) override {
    const auto spawned = spawn(executable, args);
    if (!spawned) return spawned.status();
    const Spawned child = *spawned;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string output;
    char buffer[4096];
    bool timed_out = false;
    for (;;) {
      // One deadline for all rounds, so a child that keeps writing cannot extend it.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      pollfd fd{child.output, POLLIN, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        timed_out = true;
        break;
      }
      if (ready < 0) break;
      const ssize_t got = ::read(child.output, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      output.append(buffer, static_cast<size_t>(got));
    }
    ::close(child.output);
    if (timed_out) {
      terminate(child.pid);
      return Status::failure(executable + " did not end within the time limit and was stopped");
    }
    int status = 0;
    reap(child.pid, &status, true);
    // A child killed by a signal has no exit code and counts as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return Status::failure(executable + " ended with status " + std::to_string(status));
    }
    return output;
  }
};

}  // namespace

Subprocesses& system_subprocesses() {
  static PosixSubprocesses subprocesses;
  return subprocesses;
}

}  // namespace tovikwap::platform

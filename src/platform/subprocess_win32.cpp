/*
 * Runs programs on Windows with their standard output in an anonymous pipe. A long-lived child is
 * an object that owns the process handle, the job and the reading end; a single command is left to
 * win32::run_and_capture(). Such pipes have no timed read, so output is polled: peek, read what is
 * there, otherwise wait briefly and look again. discard_output() gives the pipe to a thread, and
 * stop() ends the process and its job before it joins that thread and closes the pipe.
 */
#include "platform/subprocess.h"

#include <atomic>
#include <thread>

#include "platform/win32_util.h"

namespace tovikwap::platform {
namespace {

// The program's own path goes first, because a child takes the first argument as its name. Quoting
// keeps an argument with spaces in one piece.
std::wstring build_command_line(const std::wstring& executable, const std::vector<std::string>& args) {
  std::wstring command_line;
  win32::append_quoted_argument(command_line, executable);
  for (const auto& arg : args) win32::append_quoted_argument(command_line, win32::widen(arg));
  return command_line;
}

class Win32ChildProcess final : public ChildProcess {
 public:
  Win32ChildProcess(win32::StartedProcess started, win32::Handle output)
      : started_(std::move(started)), output_(std::move(output)) {}
  ~Win32ChildProcess() override { stop(); }

  bool running() override {
    // A child without a process handle cannot be watched: it counts as
    // running, and stop() cannot end it.
    if (started_.untracked) return !stopped_;
    // The handle is signalled when the process ends, so a zero wait that times out means it still
    // runs.
    return started_.process && WaitForSingleObject(started_.process.get(), 0) == WAIT_TIMEOUT;
  }

  void stop() override {
    // For an untracked child this flag alone makes running() answer false.
    stopped_ = true;
    if (started_.process && WaitForSingleObject(started_.process.get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(started_.process.get(), 1);
      // TerminateProcess only begins the end of the process; this waits for it, at most ten
      // seconds.
      WaitForSingleObject(started_.process.get(), 10000);
    }
    started_.job.reset();  // ends whatever the child started
    started_.process.reset();
    stopping_ = true;
    // The thread peeks at the raw handle that output_ owns, so it must be gone before the handle
    // is closed.
    if (drain_.joinable()) drain_.join();
    output_.reset();
  }

  std::optional<std::string> read_line(std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Buffered lines come first, before the pipe or the deadline is looked at.
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (!output_ || drain_.joinable()) return std::nullopt;
      // An anonymous pipe has no time limit of its own: look, then wait a
      // little on the child.
      DWORD available = 0;
      // This fails once the writers are gone and the pipe is empty. A last line without its '\n'
      // then stays in pending_ and is not returned.
      if (!PeekNamedPipe(output_.get(), nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;
      if (available > 0) {
        char buffer[4096];
        DWORD got = 0;
        // With bytes known to be there, the read returns at once with what it finds, up to the
        // size of the buffer.
        if (!ReadFile(output_.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
        pending_.append(buffer, got);
        continue;
      }
      // Checked only when the pipe is empty, so output that has already arrived is used even after
      // the deadline.
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      // The child's end cuts this wait short; without a handle a plain sleep takes its place.
      if (started_.process) {
        WaitForSingleObject(started_.process.get(), 10);
      } else {
        Sleep(10);
      }
    }
  }

  void discard_output() override {
    // drain_ stays joinable until stop() joins it, so a second call does nothing even when the
    // thread has already finished.
    if (!output_ || drain_.joinable()) return;
    pending_.clear();
    // The thread borrows the raw handle; output_ still owns it.
    drain_ = std::thread([pipe = output_.get(), this] {
      char buffer[4096];
      while (!stopping_) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return;  // all writers gone
        DWORD got = 0;
        if (available == 0) {
          // Also bounds how long stop() waits for a thread that finds nothing to read.
          Sleep(50);
        } else if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) {
          return;
        }
      }
    });
  }

 private:
  win32::StartedProcess started_;
  win32::Handle output_;
  bool stopped_ = false;
  std::string pending_;
  std::atomic<bool> stopping_{false};
  std::thread drain_;
};

class Win32Subprocesses final : public Subprocesses {
 public:
  Result<std::unique_ptr<ChildProcess>> start(const std::string& executable,
                                              const std::vector<std::string>& args) override {
    const std::wstring application = win32::widen(executable);
    // Has to stay open until start_process() returns; the child works with its own inherited copy.
    win32::Handle null_device = win32::open_null_device();
    if (!null_device) return windows_error("cannot open NUL", GetLastError());
    auto pipe = win32::make_output_pipe();
    if (!pipe) return pipe.status();
    // Standard input and error go to NUL, standard output into our pipe: the
    // child never writes into our own standard output, which the calling
    // application reads.
    auto started = win32::start_process(application.c_str(), build_command_line(application, args),
                                        null_device.get(), pipe->write.get(), null_device.get(), true);
    pipe->write.reset();  // only the child holds the writing end now
    if (!started) return Status::failure("cannot start " + executable + ": " + started.status().message());
    return std::make_unique<Win32ChildProcess>(std::move(*started), std::move(pipe->read));
  }

  Result<std::string> capture_output(const std::string& executable, const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit) override {
    const std::wstring application = win32::widen(executable);
    auto run = win32::run_and_capture(application.c_str(), build_command_line(application, args), limit);
    if (!run) return Status::failure("cannot run " + executable + ": " + run.status().message());
    if (run->exit_code != 0) {
      return Status::failure(executable + " ended with exit code " + std::to_string(run->exit_code));
    }
    // Without the move the output would be copied, since it is a member of run and not a local
    // variable.
    return std::move(run->output);
  }
};

}  // namespace

Subprocesses& system_subprocesses() {
  static Win32Subprocesses instance;
  return instance;
}

}  // namespace tovikwap::platform

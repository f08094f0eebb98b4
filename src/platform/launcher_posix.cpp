#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/console.h"
#include "platform/launcher.h"
#include "platform/posix_util.h"
#include "platform/program_search.h"
#include "platform/spawn_posix.h"

namespace tovikwap::platform {
namespace {

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The program's folder, the working directory, then PATH.
std::vector<std::string> search_folders() {
  std::vector<std::string> folders;
  if (std::string own = program_folder(); !own.empty()) folders.push_back(std::move(own));
  char buffer[4096];
  if (::getcwd(buffer, sizeof buffer) != nullptr) folders.emplace_back(buffer);
  for (std::string& folder : path_folders(path_variable())) folders.push_back(std::move(folder));
  return folders;
}

enum class Relayed { some, none_yet, ended };

// Moves what is in `from` (non-blocking) to `console`'s `to`.
Relayed relay(int from, Console& console, Stream to) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n > 0) {
      console.pass_on(to, std::string_view(buffer, static_cast<size_t>(n)));
      return Relayed::some;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Relayed::none_yet : Relayed::ended;
  }
}

class PosixLauncher final : public Launcher {
 public:
  explicit PosixLauncher(Console& console) : console_(console) {}

  Result<std::string> find(const std::string& script_name) override {
    if (auto script = find_in_folders(search_folders(), script_name, is_regular_file)) return std::move(*script);
    return Status::failure("not found in the program's folder, the working directory or PATH");
  }

  // No job objects here: nothing the script starts ends with our caller's
  // job, nor needs starting elsewhere.
  JobView own_job() override { return {}; }
  Status can_start_outside_jobs() override { return {}; }
  Status relay_script(const std::string&, const std::string&, const std::string&) override {
    return Status::failure("scripts are relayed on Windows only");
  }

  Result<ScriptRun> run_and_wait(const std::string& script_name) override {
    const auto found = find(script_name);
    if (!found) return found.status();
    const std::string& script = *found;

    // Pipes of our own: the script's standard output and error. Our ends are
    // close-on-exec, so only the script (and what it leaves behind) holds the
    // writing ends, never our caller's pipes.
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return posix_error("", errno);
    if (::pipe2(err, O_CLOEXEC) != 0) {
      const int code = errno;
      ::close(out[0]);
      ::close(out[1]);
      return posix_error("", code);
    }
    const std::string shell = "/bin/sh";
    const auto pid = spawn_child(shell, {shell, script}, {.output = out[1], .error = err[1]}, "cannot run " + shell);
    ::close(out[1]);
    ::close(err[1]);
    if (!pid) {
      ::close(out[0]);
      ::close(err[0]);
      return pid.status();
    }

    relay_until_end(*pid, out[0], err[0]);
    ::close(out[0]);
    ::close(err[0]);
    return ScriptRun{};
  }

 private:
  // Relays while the script runs; once it has ended, or has been stopped at
  // the time limit, what is already in the pipes is passed on without
  // waiting for writers it left behind.
  void relay_until_end(pid_t pid, int out, int err) {
    ::fcntl(out, F_SETFL, O_NONBLOCK);
    ::fcntl(err, F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + kScriptLimit;
    bool out_open = true;
    bool err_open = true;
    for (;;) {
      pid_t reaped;
      do {
        reaped = ::waitpid(pid, nullptr, WNOHANG);
      } while (reaped < 0 && errno == EINTR);
      const bool in_time = std::chrono::steady_clock::now() < deadline;
      if (reaped == 0 && !in_time) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
      if (reaped != 0 || !in_time) {
        while (out_open && relay(out, console_, Stream::out) == Relayed::some) {
        }
        while (err_open && relay(err, console_, Stream::err) == Relayed::some) {
        }
        return;
      }
      // Woken by output; every 20 ms the script's end is looked for, as
      // something it started may keep the pipes open after it.
      pollfd fds[2] = {{out_open ? out : -1, POLLIN, 0}, {err_open ? err : -1, POLLIN, 0}};
      if (::poll(fds, 2, 20) <= 0) continue;
      if (out_open && fds[0].revents != 0) out_open = relay(out, console_, Stream::out) != Relayed::ended;
      if (err_open && fds[1].revents != 0) err_open = relay(err, console_, Stream::err) != Relayed::ended;
    }
  }

  Console& console_;
};

}  // namespace

std::unique_ptr<Launcher> make_system_launcher(Console& console) { return std::make_unique<PosixLauncher>(console); }

}  // namespace tovikwap::platform

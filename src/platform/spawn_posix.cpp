/*
 * Starts a child with fork and execv and answers an exec failure as a failure of the call itself.
 * A close-on-exec pipe joins the two sides: a successful exec closes it with nothing written, a
 * failed one sends errno through it. The parent blocks on that pipe, so it returns only once the
 * outcome is known.
 */
#include "platform/spawn_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_util.h"

namespace tovikwap::platform {

Result<pid_t> spawn_child(const std::string& executable, const std::vector<std::string>& args,
                          const ChildSetup& setup, const std::string& exec_context) {
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return posix_error("", errno);
  // Everything the child needs is made before fork: after it, the child
  // calls only what is safe between fork and exec.
  std::vector<std::string> storage = args;
  // The pointers go into storage, which must stay unchanged until execv.
  std::vector<char*> argv;
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid == 0) {
    if (setup.dies_with_parent) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);  // we ended before the line above
    }
    ::signal(SIGPIPE, SIG_DFL);
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(setup.input >= 0 ? setup.input : null_fd, STDIN_FILENO);
    ::dup2(setup.output >= 0 ? setup.output : null_fd, STDOUT_FILENO);
    ::dup2(setup.error >= 0 ? setup.error : null_fd, STDERR_FILENO);
    ::execv(executable.c_str(), argv.data());
    const int code = errno;
    (void)!::write(status_pipe[1], &code, sizeof code);
    ::_exit(127);
  }
  // Kept before close() can change errno. Our write end has to be closed here, or the read below
  // would never see the end.
  const int fork_error = errno;
  ::close(status_pipe[1]);
  if (pid < 0) {
    ::close(status_pipe[0]);
    return posix_error("", fork_error);
  }
  int code = 0;
  ssize_t got;
  do {
    got = ::read(status_pipe[0], &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  // Reading 0 bytes instead means that exec succeeded.
  if (got == static_cast<ssize_t>(sizeof code)) {
    // Reaps the failed child, which would otherwise stay a zombie.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return posix_error(exec_context, code);
  }
  return pid;
}

}  // namespace tovikwap::platform

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "platform/launcher.h"

extern char** environ;

namespace tovikwap::platform {
namespace {

class PosixLauncher final : public Launcher {
 public:
  LaunchResult run_and_wait(const std::string& program_name) override {
    // posix_spawnp searches PATH for a bare name, as a shell would, and the
    // child inherits our standard streams.
    std::string name = program_name;
    char* argv[] = {name.data(), nullptr};
    pid_t pid = 0;
    const int failure = ::posix_spawnp(&pid, name.c_str(), nullptr, nullptr, argv, environ);
    if (failure != 0) return LaunchResult{false, std::strerror(failure)};
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return LaunchResult{true, {}};
  }
};

}  // namespace

Launcher& system_launcher() {
  static PosixLauncher launcher;
  return launcher;
}

}  // namespace tovikwap::platform

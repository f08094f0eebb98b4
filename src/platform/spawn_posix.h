#pragma once

// Shared by the POSIX implementations of the platform interfaces (the
// *_posix.cpp files only).

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/status.h"

namespace tovikwap::platform {

// What the child is given before it runs the executable. A descriptor of -1
// is the null device.
struct ChildSetup {
  int input = -1;
  int output = -1;
  int error = -1;
  // The child gets SIGTERM when we end, however we end (PR_SET_PDEATHSIG).
  bool dies_with_parent = false;
};

// fork + execv, no shell; `args` are the child's argv from argv[0] on. The
// child's SIGPIPE is back to the default that we ignore. An exec failure
// travels back through a close-on-exec pipe, so the answer is the started
// child, or a failure with the system's reason: after `exec_context` when
// exec failed (the child is reaped), alone when fork did.
Result<pid_t> spawn_child(const std::string& executable, const std::vector<std::string>& args,
                          const ChildSetup& setup, const std::string& exec_context);

}  // namespace tovikwap::platform

#pragma once

#include <chrono>
#include <string>

#include "platform/status.h"

namespace tovikwap::platform {

// Runs a script through the system's command interpreter and waits until it
// has ended. The script is looked for by name in the program's own folder,
// the working directory, the system folders (Windows) and PATH, in that
// order, and run by its full path. What it prints is relayed to our standard
// output and error through pipes of ours, so that whatever the script leaves
// running holds none of the handles our caller reads.
class Launcher {
 public:
  // The longest wait for a script; then it is stopped (what it started stays).
  static constexpr std::chrono::minutes kScriptLimit{10};

  virtual ~Launcher() = default;
  // The full path of the script that run_and_wait would run; a failure that
  // names the places searched when there is none.
  virtual Result<std::string> find(const std::string& script_name) = 0;
  // A failure when the script could not be started; a script stopped at the
  // limit has run.
  virtual Status run_and_wait(const std::string& script_name) = 0;
};

Launcher& system_launcher();

}  // namespace tovikwap::platform

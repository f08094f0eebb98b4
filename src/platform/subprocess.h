#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovikwap::platform {

// A child process that the program started and owns. Destroying it stops
// the process if it still runs.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual bool running() = 0;
  virtual void stop() = 0;
};

class Subprocesses {
 public:
  virtual ~Subprocesses() = default;
  // Starts an executable directly (no shell) with its output discarded.
  // nullptr with a reason when it cannot be started.
  virtual std::unique_ptr<ChildProcess> start(const std::string& executable,
                                              const std::vector<std::string>& args,
                                              std::string* error) = 0;
  // Runs an executable directly (no shell) and returns its standard output;
  // nullopt when it cannot start, fails or outlives the time limit (then it
  // is stopped).
  virtual std::optional<std::string> capture_output(const std::string& executable,
                                                    const std::vector<std::string>& args,
                                                    std::chrono::milliseconds limit) = 0;
  // A TCP port on 127.0.0.1 that was free a moment ago; 0 when none was found.
  virtual int free_local_port() = 0;
};

Subprocesses& system_subprocesses();

}  // namespace tovikwap::platform

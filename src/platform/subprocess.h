#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

namespace tovikwap::platform {

// A child process that the program started and owns, with its standard
// output through a pipe of ours. Destroying it stops the process if it still
// runs. It dies with the program, even when the program is killed.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual bool running() = 0;
  virtual void stop() = 0;
  // The next line of its standard output without the line end; nullopt when
  // its output ended or `limit` passed first.
  virtual std::optional<std::string> read_line(std::chrono::milliseconds limit) = 0;
  // From now on its output is read and dropped, so that the child never
  // stalls on a full pipe.
  virtual void discard_output() = 0;
};

class Subprocesses {
 public:
  virtual ~Subprocesses() = default;
  // Starts an executable directly (no shell); its standard input and error
  // are the null device.
  virtual Result<std::unique_ptr<ChildProcess>> start(const std::string& executable,
                                                      const std::vector<std::string>& args) = 0;
  // Runs an executable directly (no shell) and returns its standard output;
  // a failure when it cannot start, ends with another exit status than 0 or
  // outlives the time limit (then it is stopped).
  virtual Result<std::string> capture_output(const std::string& executable, const std::vector<std::string>& args,
                                             std::chrono::milliseconds limit) = 0;
};

Subprocesses& system_subprocesses();

}  // namespace tovikwap::platform

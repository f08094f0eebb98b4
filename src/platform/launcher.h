#pragma once

#include <string>

namespace tovikwap::platform {

struct LaunchResult {
  bool started = false;
  std::string error;  // why it could not be started
};

// Starts a program by its bare name, found by the platform's ordinary search
// for programs, sharing this process's console, and waits until it has ended.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual LaunchResult run_and_wait(const std::string& program_name) = 0;
};

Launcher& system_launcher();

}  // namespace tovikwap::platform

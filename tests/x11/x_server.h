#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tovikwap::x11_test {

// A private Xvfb on a free display in :70-:79, stopped with the object (and
// by the kernel should the test process die first).
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& name() const { return name_; }
  void stop();
  // SIGSTOP and SIGCONT: a stopped server still accepts connections and
  // requests, but answers nothing.
  void pause();
  void resume();

 private:
  std::string name_;
  pid_t pid_ = -1;
};

// Sets DISPLAY (or removes it, for nullopt) and puts the old value back.
class ScopedDisplay {
 public:
  explicit ScopedDisplay(const std::optional<std::string>& value);
  ~ScopedDisplay();
  ScopedDisplay(const ScopedDisplay&) = delete;
  ScopedDisplay& operator=(const ScopedDisplay&) = delete;

 private:
  std::optional<std::string> old_;
};

// Runs a shell command and returns what it printed on standard output.
std::string run(const std::string& command);

}  // namespace tovikwap::x11_test

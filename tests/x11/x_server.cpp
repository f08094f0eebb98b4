/*
 * Gives tests a private Xvfb server and control over the DISPLAY variable. Starting one tries the
 * display numbers in turn, forks a server and polls until a client can connect; pausing, resuming
 * and stopping are then signals to the pid it kept. DISPLAY belongs to the whole process, so
 * scopes that change it must nest to restore the right value.
 */
#include "x_server.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace tovikwap::x11_test {
namespace {

constexpr int kFirstDisplay = 70;
constexpr int kLastDisplay = 79;

pid_t spawn_xvfb(const char* name) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The death signal is only sent for a parent that dies after prctl. If it died before, the child
  // has a new parent by now and must leave by itself.
  if (getppid() != parent) _exit(1);
  const int null = open("/dev/null", O_RDWR);
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  // -noreset: the server would otherwise restart whenever its last client
  // leaves, and refuse connections while it does.
  execlp("Xvfb", "Xvfb", name, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
         static_cast<char*>(nullptr));
  _exit(127);
}

bool accepts_clients(const char* name) {
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

}  // namespace

XServer::XServer() {
  for (int number = kFirstDisplay; number <= kLastDisplay; ++number) {
    char name[16];
    char lock[32];
    std::snprintf(name, sizeof name, ":%d", number);
    std::snprintf(lock, sizeof lock, "/tmp/.X%d-lock", number);
    if (access(lock, F_OK) == 0) continue;
    const pid_t pid = spawn_xvfb(name);
    if (pid < 0) break;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) break;  // display taken meanwhile
      if (accepts_clients(name)) {
        name_ = name;
        pid_ = pid;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  throw std::runtime_error("no Xvfb could start on :70-:79");
}

XServer::~XServer() { stop(); }

void XServer::stop() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  // A paused process does not act on SIGTERM until it continues, and waitpid would wait for ever.
  kill(pid_, SIGCONT);
  waitpid(pid_, nullptr, 0);
  // Makes a second stop, such as the destructor's, do nothing. The name is kept, so tests can
  // still use it for a display that is gone.
  pid_ = -1;
}

void XServer::pause() { kill(pid_, SIGSTOP); }

void XServer::resume() { kill(pid_, SIGCONT); }

ScopedDisplay::ScopedDisplay(const std::optional<std::string>& value) {
  if (const char* old = std::getenv("DISPLAY")) old_ = old;
  if (value) {
    setenv("DISPLAY", value->c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

ScopedDisplay::~ScopedDisplay() {
  if (old_) {
    setenv("DISPLAY", old_->c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

}  // namespace tovikwap::x11_test

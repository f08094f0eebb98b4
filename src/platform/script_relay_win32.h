#pragma once

// Running the login script outside this process's job objects, for the
// Win32 launcher (the *_win32.cpp files only): another process, started
// outside our jobs, relays the script, passing its output back through two
// named pipes of ours.

#include "platform/win32_util.h"  // windows.h first

#include <chrono>
#include <functional>
#include <string>

#include "platform/console.h"
#include "base/status.h"

namespace tovikwap::platform {

// The command interpreter and its command line for the script.
struct ShellCommand {
  std::wstring shell;
  std::wstring command_line;
};
ShellCommand shell_command(const std::wstring& script);

// Waits for the process, at most `limit`, a little at a time; in between
// `relay` passes on what the pipes hold (anonymous pipes cannot be waited
// on). Once it has ended, what the pipes hold is passed on without waiting
// for writers it left behind; at the limit it is stopped.
template <typename Relay>
void wait_relaying(HANDLE process, std::chrono::milliseconds limit, Relay relay) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
  for (;;) {
    const bool ended = WaitForSingleObject(process, 20) != WAIT_TIMEOUT;
    relay();
    if (ended) return;
    if (GetTickCount64() >= deadline) {
      TerminateProcess(process, 1);
      return;
    }
  }
}

// Starts a command line outside this process's job objects and answers the
// process id.
using OutsideStart = std::function<Result<DWORD>(const std::wstring& command_line)>;

// Runs the script through a relay: `start` starts `relay_executable` with
// kRelayScriptWord, the script and the names of two named pipes of ours,
// which serve_as_relay makes the script's standard output and error. What
// they bring reaches `console`'s standard output and error; the relay is
// waited for, a little beyond its own limit for the script.
Status run_through_relay(Console& console, const std::wstring& script, const std::wstring& relay_executable,
                         const OutsideStart& start);

// The relay's side: runs the script with the two named pipes as its
// standard output and error, and waits for it, at most the script limit.
Status serve_as_relay(const std::string& script, const std::string& out_pipe, const std::string& err_pipe);

}  // namespace tovikwap::platform

// Runs the login script NAME through the program's launcher and ends: 0 once
// it has run outside the job objects it would end with (or broken away from
// them), 3 when it ran inside such a job, 1 with the reason on standard
// error when it could not run. Started as the program is, with the relay's
// word, it is the relay the launcher starts outside its jobs. With
// --through-relay it runs the script through that relay, started here as a
// child rather than through WMI.
//   script_runner.exe NAME
//   script_runner.exe --through-relay NAME

#include <chrono>
#include <cstdio>
#include <string>

#include "machine.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/launcher.h"
#include "platform/script_relay_win32.h"

namespace {

using namespace tovikwap::platform;
using tovikwap::Result;
using tovikwap::Status;

// The relay, started as a child of ours: what WMI's start does, without the
// job it leaves.
Result<DWORD> start_child(const std::wstring& command_line) {
  std::wstring line = command_line;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    return windows_error("cannot start the relay", GetLastError());
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

}  // namespace

int main(int argc, char** argv) {
  Console& console = tovikwap::system_console();
  const auto launcher = make_system_launcher(console);
  if (argc == 5 && std::string(argv[1]) == kRelayScriptWord) {
    return launcher->relay_script(argv[2], argv[3], argv[4]).ok() ? 0 : 1;
  }
  if (argc == 3 && std::string(argv[1]) == "--through-relay") {
    const auto script = launcher->find(argv[2]);
    if (!script) return 1;
    const Status ran = run_through_relay(console, win32::widen(*script), win32::executable_path(), start_child);
    (void)console.drain(system_clock(), std::chrono::seconds(30));
    if (ran.ok()) return 0;
    std::fprintf(stderr, "%s\n", ran.message().c_str());
    return 1;
  }
  if (argc != 2) return 2;
  const auto ran = launcher->run_and_wait(argv[1]);
  // What the script printed reaches our caller through the console's writer.
  (void)console.drain(system_clock(), std::chrono::seconds(30));
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.status().message().c_str());
    return 1;
  }
  if (ran->kept_in_job) {
    std::fprintf(stderr, "kept in the job: %s\n", ran->kept_in_job->c_str());
    return 3;
  }
  return 0;
}

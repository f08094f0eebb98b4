#include "platform/launcher.h"

#include "platform/win32_util.h"

namespace tovikwap::platform {
namespace {

class Win32Launcher final : public Launcher {
 public:
  LaunchResult run_and_wait(const std::string& program_name) override {
    LaunchResult result;
    // The bare name as the whole command line, no application name: the
    // system's ordinary search for a program finds it (the working directory
    // among the first places), and a .cmd or .bat goes to the command shell.
    std::wstring command_line = win32::widen(program_name);

    // The program shares our console and writes to our standard output and
    // standard error: hand it our standard handles, made inheritable.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    HANDLE std_handles[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                             GetStdHandle(STD_ERROR_HANDLE)};
    bool all_inheritable = true;
    for (HANDLE h : std_handles) {
      if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
      if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) all_inheritable = false;
    }
    if (all_inheritable) {
      si.dwFlags = STARTF_USESTDHANDLES;
      si.hStdInput = std_handles[0];
      si.hStdOutput = std_handles[1];
      si.hStdError = std_handles[2];
    }  // otherwise the system gives a console child the console's handles

    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      result.error = win32::last_error_text();
      return result;
    }
    result.started = true;
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    return result;
  }
};

}  // namespace

Launcher& system_launcher() {
  static Win32Launcher instance;
  return instance;
}

}  // namespace tovikwap::platform

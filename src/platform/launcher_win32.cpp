#include "platform/launcher.h"

#include <vector>

#include "platform/console.h"
#include "platform/program_search.h"
#include "platform/win32_util.h"

namespace tovikwap::platform {
namespace {

// A folder from a call that fills a buffer and answers the length it needs.
template <typename Call>
std::wstring folder_from(Call call) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n + 1);
  }
}

// The folders in the order the documentation of the program promises: the
// program's own, the working directory, the 32-bit and 16-bit system
// folders, the Windows folder, then PATH.
std::vector<std::string> search_folders() {
  std::vector<std::string> folders;
  folders.push_back(win32::narrow(win32::program_folder()));
  folders.push_back(win32::narrow(folder_from([](wchar_t* b, DWORD n) { return GetCurrentDirectoryW(n, b); })));
  folders.push_back(win32::narrow(folder_from([](wchar_t* b, DWORD n) { return GetSystemDirectoryW(b, n); })));
  const std::wstring windows = folder_from([](wchar_t* b, DWORD n) { return GetWindowsDirectoryW(b, n); });
  if (!windows.empty()) folders.push_back(win32::narrow(windows + L"\\System"));
  folders.push_back(win32::narrow(windows));
  for (std::string& folder : path_folders(path_variable())) folders.push_back(std::move(folder));
  return folders;
}

bool is_file(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(win32::widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Passes on what the pipe holds now to our own `to` without waiting; false
// once all its writers are gone and it is empty.
bool relay_available(HANDLE from, Stream to) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(from, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(from, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr)) return false;
    system_console().pass_on(to, std::string_view(buffer, got));
  }
}

// Callers such as the Task Scheduler run us in a job that kills its processes
// when it closes, which would take the browser the script starts with it.
// Where our job allows breaking away, the script leaves it (and what it
// starts with it). Where it does not, CreateProcess would refuse the flag;
// under silent breakaway, children leave without it.
DWORD breakaway_flag() {
  BOOL in_job = FALSE;
  if (!IsProcessInJob(GetCurrentProcess(), nullptr, &in_job) || !in_job) return 0;
  JOBOBJECT_BASIC_LIMIT_INFORMATION limits{};
  if (!QueryInformationJobObject(nullptr, JobObjectBasicLimitInformation, &limits, sizeof limits, nullptr)) return 0;
  return (limits.LimitFlags & JOB_OBJECT_LIMIT_BREAKAWAY_OK) != 0 ? CREATE_BREAKAWAY_FROM_JOB : 0;
}

class Win32Launcher final : public Launcher {
 public:
  Result<std::string> find(const std::string& script_name) override {
    if (auto script = find_in_folders(search_folders(), script_name, is_file)) return std::move(*script);
    return Status::failure("not found in the program's folder, the working directory, the system folders or PATH");
  }

  Status run_and_wait(const std::string& script_name) override {
    const auto found = find(script_name);
    if (!found) return found.status();
    const std::wstring script = win32::widen(*found);
    const std::wstring system = folder_from([](wchar_t* b, DWORD n) { return GetSystemDirectoryW(b, n); });
    const std::wstring shell = system + L"\\cmd.exe";
    // cmd /c removes the first and the last quote of what follows when the
    // command starts with a quote: the doubled quotes leave the script's path
    // quoted. /d: no AutoRun commands from the registry.
    std::wstring command_line;
    win32::append_quoted_argument(command_line, shell);
    command_line += L" /d /c \"\"" + script + L"\"\"";

    win32::Handle null_device = win32::open_null_device();
    auto out = win32::make_output_pipe();
    auto err = win32::make_output_pipe();
    if (!null_device || !out || !err) return windows_error("cannot create its pipes", GetLastError());
    // Not in a job of ours: the browser the script starts must outlive us.
    auto started = win32::start_process(shell.c_str(), command_line, null_device.get(), out->write.get(),
                                        err->write.get(), false, breakaway_flag());
    out->write.reset();
    err->write.reset();
    null_device.reset();
    if (!started) return Status::failure("cannot run " + win32::narrow(shell) + ": " + started.status().message());
    if (!started->process) return Status();

    const ULONGLONG deadline =
        GetTickCount64() + static_cast<ULONGLONG>(std::chrono::milliseconds(kScriptLimit).count());
    bool out_open = true;
    bool err_open = true;
    for (;;) {
      // Anonymous pipes cannot be waited on: the script is waited on a
      // little at a time, and the pipes are looked at in between.
      const bool ended = WaitForSingleObject(started->process.get(), 20) != WAIT_TIMEOUT;
      if (out_open) out_open = relay_available(out->read.get(), Stream::out);
      if (err_open) err_open = relay_available(err->read.get(), Stream::err);
      if (ended) return Status();
      if (GetTickCount64() >= deadline) {
        TerminateProcess(started->process.get(), 1);
        return Status();
      }
    }
  }
};

}  // namespace

Launcher& system_launcher() {
  static Win32Launcher instance;
  return instance;
}

}  // namespace tovikwap::platform

#pragma once

// Helpers shared by the Win32 implementations (the *_win32.cpp files only):
// UTF-8 <-> UTF-16 conversion, the system's text for an error code, owned
// handles, and starting child processes (defined in win32_util.cpp).

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

namespace tovikwap::platform {

// A failure with the system's text for a Win32 error code (GetLastError,
// WSAGetLastError, an HRESULT), after `context` (what was tried) when one is
// given.
Status windows_error(const std::string& context, DWORD code);

namespace win32 {

// UTF-8 to UTF-16; a byte that is not UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-8 to UTF-16; nullopt when the bytes are not UTF-8.
std::optional<std::wstring> widen_exact(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// False when the process's window station is not visible (a service's,
// which no user sees).
bool on_interactive_desktop();

// The variable of this process's environment, read wide (a program started
// through main() would get the C runtime's copy in the ANSI code page, which
// loses what the code page lacks); nullopt when it is not set.
std::optional<std::wstring> environment_variable(const wchar_t* name);

// The program's executable, and its folder; empty when the system does not
// tell them.
std::wstring executable_path();
std::wstring program_folder();

// The system's description of an error code, as UTF-8, with the code.
// `module` names a DLL whose message table holds the code (e.g. winhttp.dll).
std::string error_text(DWORD code, const wchar_t* module = nullptr);
inline std::string last_error_text() { return error_text(GetLastError()); }

// A kernel handle closed when it goes away.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset(HANDLE h = nullptr) {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = (h == INVALID_HANDLE_VALUE) ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

// The TOKEN_USER of this process.
Result<std::vector<unsigned char>> token_user();

// A security descriptor that lets `user` alone open the object (a lock's
// name another user's handle would keep taken; a pipe no one else may write
// to).
class OwnerOnly {
 public:
  static Result<OwnerOnly> make(PSID user);
  // For this process's user.
  static Result<OwnerOnly> for_this_user();
  OwnerOnly(OwnerOnly&& other) noexcept : descriptor_(std::exchange(other.descriptor_, nullptr)) {}
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  OwnerOnly& operator=(OwnerOnly&&) = delete;
  ~OwnerOnly() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  SECURITY_ATTRIBUTES attributes() const { return {sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE}; }

 private:
  OwnerOnly() = default;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// One argument quoted so that CommandLineToArgvW and the C runtime of the
// child read it back unchanged.
void append_quoted_argument(std::wstring& command_line, const std::wstring& argument);

// Opens the NUL device as an inheritable handle for a child's standard
// handles.
Handle open_null_device();

// An anonymous pipe whose writing end a child inherits; our reading end is
// not inheritable.
struct OutputPipe {
  Handle read;
  Handle write;
};

Result<OutputPipe> make_output_pipe();

struct StartedProcess {
  Handle process;  // empty when the system gave no handle (see untracked)
  Handle job;      // may be empty when the system refused a job
  DWORD id = 0;
  // Started, but CreateProcess gave no process handle to watch or stop it
  // with.
  bool untracked = false;
};

// Starts a process without a window whose standard handles are exactly the
// three given (only they are inherited), inside a kill-on-close job when
// `own_job` is set (what it starts then ends with it). `application` may be
// null (the command line's first token is then searched for as CreateProcess
// does). `creation_flags` go to CreateProcess beside those of its own.
Result<StartedProcess> start_process(const wchar_t* application, std::wstring command_line, HANDLE std_in,
                                     HANDLE std_out, HANDLE std_err, bool own_job, DWORD creation_flags = 0);

// What a child wrote to its standard output before it ended.
struct Captured {
  std::string output;
  // 0 also for a child that could not be watched for its end (no process
  // handle): the output read to its end then stands for a successful run.
  DWORD exit_code = 0;
};

// Runs a child and reads its standard output to the end. Its standard input
// and standard error are the NUL device. When `limit` passes first, the child
// (and everything it started, through its job) is stopped and the run fails.
Result<Captured> run_and_capture(const wchar_t* application, const std::wstring& command_line,
                                 std::chrono::milliseconds limit);

}  // namespace win32
}  // namespace tovikwap::platform

/*
 * Wraps the Win32 calls that the Windows code shares: text conversion, error messages, owner-only
 * security and child processes. Failures become a Status built from GetLastError(), which has to
 * be read before another call changes it. start_process() creates a child suspended, puts it into
 * a kill-on-close job if asked, and only then lets it run. run_and_capture() builds on that with
 * the NUL device, an output pipe and one deadline shared by reading and waiting. Handle objects
 * own what they hold, so an early return closes it.
 */
#include "platform/win32_util.h"

#include <sddl.h>

namespace tovikwap::platform {

Status windows_error(const std::string& context, DWORD code) {
  const std::string text = win32::error_text(code);
  // An empty context leaves out the colon too, for callers that put their own words in front, as
  // those of start_process() do.
  return Status::failure(context.empty() ? text : context + ": " + text);
}

namespace win32 {
namespace {

// The first call asks for the length, the second fills the string. The length is passed
// explicitly, so no terminating null is counted. Empty text is answered beforehand, because the
// API takes a length of 0 as an error. With MB_ERR_INVALID_CHARS malformed UTF-8 gives nullopt;
// without it the conversion goes on with replacements.
std::optional<std::wstring> to_utf16(std::string_view utf8, DWORD flags) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, flags, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, flags, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// A job object whose processes are killed when its last handle closes.
Handle make_kill_on_close_job() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    // Without the limit the job would not end its processes, so none is handed out.
    job.reset();
  }
  return job;
}

}  // namespace

std::wstring widen(std::string_view utf8) { return to_utf16(utf8, 0).value_or(std::wstring()); }

std::optional<std::wstring> widen_exact(std::string_view utf8) { return to_utf16(utf8, MB_ERR_INVALID_CHARS); }

// The same two calls as in to_utf16(), the other way round; a failed conversion gives empty text.
std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::optional<std::wstring> environment_variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    // A variable that is set but empty also gives 0. Clearing the last error first keeps an old
    // ERROR_ENVVAR_NOT_FOUND from being taken for this call's answer.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    // Too small: n is the size it needs, its terminating null included. The
    // variable may grow again before the next call.
    if (n >= value.size()) {
      value.resize(n);
      continue;
    }
    // On success n leaves out the null. For a value of 300 characters the first call asks for 301,
    // the second returns 300, and the string is cut to that.
    value.resize(n);
    return value;
  }
}

std::wstring executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A path that does not fit is cut short and n equals the buffer size, so only a smaller n
    // means a whole path. Otherwise the buffer doubles, from 260 to 520 and on.
    if (n < path.size()) return path.substr(0, n);
    path.resize(path.size() * 2);
  }
}

std::wstring program_folder() {
  const std::wstring path = executable_path();
  // Either separator counts, and it is left out of the result: C:\Tools\app.exe gives C:\Tools.
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::string error_text(DWORD code, const wchar_t* module) {
  wchar_t* buffer = nullptr;
  // The system allocates the text, and LocalFree releases it below. IGNORE_INSERTS leaves
  // placeholders such as %1 as they are, since there are no arguments to fill them.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE source = nullptr;
  if (module != nullptr) {
    // This finds a module only when it is already loaded, and adds no reference to release. When
    // it is not loaded, the system's messages alone are searched.
    source = GetModuleHandleW(module);
    if (source != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  const DWORD n = FormatMessageW(flags, source, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) text = narrow(std::wstring_view(buffer, n));
  if (buffer != nullptr) LocalFree(buffer);
  // System messages end in a full stop and a line break, which would break up our sentence:
  // "Access is denied.\r\n" for code 5 becomes "Access is denied (error 5)".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = "error";
  return text + " (error " + std::to_string(code) + ")";
}

Result<std::vector<unsigned char>> token_user() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return windows_error("cannot read the user of this process", GetLastError());
  }
  Handle token(raw);
  DWORD size = 0;
  // Meant to fail: it only tells the size, which depends on the length of the user's SID.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) {
    return windows_error("cannot read the user of this process", GetLastError());
  }
  // The TOKEN_USER in here points to a SID in the same buffer. Moving the vector keeps that
  // pointer good; a copy would still point into the original.
  return user;
}

Result<OwnerOnly> OwnerOnly::make(PSID user) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(user, &text)) return windows_error("cannot name this user", GetLastError());
  // D:P is a protected access list, which takes no inherited entries. Its one entry allows (A)
  // full access (GA) to this SID, so it grants nothing to other accounts.
  const std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(text) + L")";
  LocalFree(text);
  OwnerOnly made;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &made.descriptor_,
                                                            nullptr)) {
    return windows_error("cannot make a security descriptor", GetLastError());
  }
  return made;
}

Result<OwnerOnly> OwnerOnly::for_this_user() {
  auto user = token_user();
  if (!user) return user.status();
  // The SID lies inside user, which lives until make() has turned it into text.
  return make(reinterpret_cast<TOKEN_USER*>(user->data())->User.Sid);
}

void append_quoted_argument(std::wstring& command_line, const std::wstring& argument) {
  if (!command_line.empty()) command_line += L' ';
  // Quotes are needed only for an empty argument, which would otherwise vanish, and for one
  // holding white space or a quote.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    command_line += argument;
    return;
  }
  command_line += L'"';
  for (auto it = argument.begin();; ++it) {
    // Backslashes are special only in front of a quote, so a run of them is counted first and
    // written once it is known what follows.
    size_t backslashes = 0;
    while (it != argument.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == argument.end()) {
      command_line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      // Two for each backslash of the run and one to escape the quote: with one backslash before
      // the quote, three are written.
      command_line.append(backslashes * 2 + 1, L'\\');
      command_line += L'"';
    } else {
      command_line.append(backslashes, L'\\');
      command_line += *it;
    }
  }
  command_line += L'"';
}

Handle open_null_device() {
  // Inheritable, because the child gets it as a standard handle.
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                            OPEN_EXISTING, 0, nullptr));
}

Result<OutputPipe> make_output_pipe() {
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&read_raw, &write_raw, &sa, 0)) return windows_error("cannot create a pipe", GetLastError());
  OutputPipe pipe{Handle(read_raw), Handle(write_raw)};
  // Both ends were created inheritable, but the reading one stays ours: a copy in a child would
  // keep the pipe open after we close it.
  SetHandleInformation(pipe.read.get(), HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

Result<StartedProcess> start_process(const wchar_t* application, std::wstring command_line, HANDLE std_in,
                                     HANDLE std_out, HANDLE std_err, bool own_job, DWORD creation_flags) {
  HANDLE inherit[3];
  DWORD inherit_count = 0;
  for (HANDLE h : {std_in, std_out, std_err}) {
    bool seen = false;
    // CreateProcessW does not accept a handle list that names one handle twice, and callers pass
    // NUL as both input and error: NUL, pipe, NUL leaves two entries.
    for (DWORD i = 0; i < inherit_count; ++i) seen = seen || inherit[i] == h;
    if (!seen) inherit[inherit_count++] = h;
  }

  SIZE_T attribute_size = 0;
  // Meant to fail: it only tells how much storage a list with one attribute needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
  std::string attribute_storage(attribute_size, '\0');
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
  bool have_attributes = InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size) != FALSE;
  // The list restricts inheritance to these handles. It keeps a pointer to inherit, so that array
  // must live until the list is deleted.
  if (have_attributes &&
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                 inherit_count * sizeof(HANDLE), nullptr, nullptr)) {
    DeleteProcThreadAttributeList(attributes);
    // The start goes on without the list; the child then inherits whatever inheritable handles
    // this process has.
    have_attributes = false;
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = have_attributes ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = std_in;
  si.StartupInfo.hStdOutput = std_out;
  si.StartupInfo.hStdError = std_err;
  si.lpAttributeList = have_attributes ? attributes : nullptr;

  PROCESS_INFORMATION pi{};
  // Suspended, so that the child runs nothing before it is in its job; otherwise a process it
  // started early could stay outside.
  const DWORD flags = creation_flags | CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                      (have_attributes ? EXTENDED_STARTUPINFO_PRESENT : 0);
  // CreateProcessW may write into the command line, so it gets our own copy. Inheritance must be
  // on for the handle list and the standard handles to work.
  const BOOL ok = CreateProcessW(application, command_line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                 &si.StartupInfo, &pi);
  // Read before the clean-up below can change it.
  const DWORD create_error = GetLastError();
  if (have_attributes) DeleteProcThreadAttributeList(attributes);
  if (!ok) return windows_error("", create_error);
  StartedProcess started;
  started.id = pi.dwProcessId;
  // Without a process handle the child can be neither waited for nor put into a job; untracked
  // tells the caller so.
  if (pi.hProcess == nullptr) {
    started.untracked = true;
    if (pi.hThread != nullptr) CloseHandle(pi.hThread);
    return started;
  }
  started.process.reset(pi.hProcess);
  if (own_job) {
    started.job = make_kill_on_close_job();
    // If the child cannot be put into the job, the job is dropped and the child runs without one.
    if (started.job && !AssignProcessToJobObject(started.job.get(), pi.hProcess)) started.job.reset();
  }
  if (pi.hThread != nullptr) {
    // Needed in each case that has a thread handle, as the child was created suspended.
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
  }
  return started;
}

Result<Captured> run_and_capture(const wchar_t* application, const std::wstring& command_line,
                                 std::chrono::milliseconds limit) {
  Handle null_device = open_null_device();
  if (!null_device) return windows_error("cannot open NUL", GetLastError());
  auto pipe = make_output_pipe();
  if (!pipe) return pipe.status();
  Handle read_end = std::move(pipe->read);
  Handle write_end = std::move(pipe->write);

  auto started = start_process(application, command_line, null_device.get(), write_end.get(), null_device.get(),
                               true);
  write_end.reset();  // only the child holds the writing end now
  null_device.reset();
  if (!started) return started.status();

  const auto deadline = std::chrono::steady_clock::now() + limit;
  const Status too_long = Status::failure("it did not end within the time limit and was stopped");
  Captured captured;
  bool timed_out = false;
  char buffer[4096];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(read_end.get(), nullptr, 0, nullptr, &available, nullptr)) break;  // all writers gone
    if (available > 0) {
      DWORD got = 0;
      if (!ReadFile(read_end.get(), buffer, static_cast<DWORD>(sizeof buffer), &got, nullptr)) break;
      captured.output.append(buffer, got);
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    // Nothing to read yet: wait a little on the child, not on the pipe, so the
    // time limit holds even when the child never writes.
    if (started->process) {
      WaitForSingleObject(started->process.get(), 10);
    } else {
      Sleep(10);
    }
  }

  // Nothing to stop or ask for an exit code.
  if (started->untracked) return captured;

  if (timed_out) {
    TerminateProcess(started->process.get(), 1);
    // Gives the end of the process up to five seconds, as TerminateProcess does not wait for it.
    WaitForSingleObject(started->process.get(), 5000);
    started->job.reset();  // kills what the child started
    return too_long;
  }
  // The output can end before the process does, so what is left of the same limit goes to waiting
  // for its end. A limit already used up becomes a wait of 0.
  const auto remaining = deadline - std::chrono::steady_clock::now();
  const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count();
  if (WaitForSingleObject(started->process.get(), wait_ms > 0 ? static_cast<DWORD>(wait_ms) : 0) != WAIT_OBJECT_0) {
    TerminateProcess(started->process.get(), 1);
    WaitForSingleObject(started->process.get(), 5000);
    return too_long;
  }
  // Asked only after the process has ended; before that the answer would be STILL_ACTIVE.
  GetExitCodeProcess(started->process.get(), &captured.exit_code);
  return captured;
}

bool on_interactive_desktop() {
  HWINSTA station = GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  DWORD size = 0;
  // When the window station cannot be asked, the answer is yes.
  if (station == nullptr || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &size)) return true;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace win32
}  // namespace tovikwap::platform

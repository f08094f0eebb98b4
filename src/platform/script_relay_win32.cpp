#include "platform/script_relay_win32.h"

#include <memory>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/launcher.h"

namespace tovikwap::platform {
namespace {

// A named pipe of ours that the relay, a process started outside our jobs,
// writes one of the script's streams to: one instance, this user's alone,
// local clients only, made before anyone could take its name
// (FILE_FLAG_FIRST_PIPE_INSTANCE), and waited on for the relay's connection
// with an overlapped ConnectNamedPipe.
class InboundPipe {
 public:
  InboundPipe() = default;
  InboundPipe(InboundPipe&&) = default;
  InboundPipe& operator=(InboundPipe&&) = delete;
  InboundPipe(const InboundPipe&) = delete;
  InboundPipe& operator=(const InboundPipe&) = delete;
  // A connection still pending is cancelled, and its end waited for, before
  // the OVERLAPPED the system reports it in goes away.
  ~InboundPipe() {
    if (pipe_ && !connected_ && CancelIoEx(pipe_.get(), overlapped_.get())) {
      DWORD ignored = 0;
      GetOverlappedResult(pipe_.get(), overlapped_.get(), &ignored, TRUE);
    }
  }

  static Result<InboundPipe> make(const std::wstring& name, const win32::OwnerOnly& security) {
    SECURITY_ATTRIBUTES attributes = security.attributes();
    InboundPipe pipe;
    pipe.name_ = name;
    pipe.pipe_.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE |
                                                        FILE_FLAG_OVERLAPPED,
                                      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                      0, 1 << 16, 0, &attributes));
    if (!pipe.pipe_) return windows_error("cannot create the pipe " + win32::narrow(name), GetLastError());
    pipe.event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!pipe.event_) return windows_error("cannot create an event", GetLastError());
    pipe.overlapped_->hEvent = pipe.event_.get();
    if (!ConnectNamedPipe(pipe.pipe_.get(), pipe.overlapped_.get())) {
      const DWORD code = GetLastError();
      if (code == ERROR_PIPE_CONNECTED) {
        pipe.connected_ = true;
      } else if (code != ERROR_IO_PENDING) {
        return windows_error("cannot wait on the pipe " + win32::narrow(name), code);
      }
    }
    return pipe;
  }

  const std::wstring& name() const { return name_; }

  // Passes on what the pipe holds now to `console`'s `to` without waiting; false
  // once the relay has connected, is gone and all it wrote is passed on.
  bool relay_available(Console& console, Stream to) {
    if (!connected_) {
      DWORD ignored = 0;
      if (!GetOverlappedResult(pipe_.get(), overlapped_.get(), &ignored, FALSE)) return true;
      connected_ = true;
    }
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &available, nullptr)) return false;
      if (available == 0) return true;
      char buffer[4096];
      DWORD got = 0;
      OVERLAPPED read{};
      read.hEvent = event_.get();
      ResetEvent(event_.get());
      const DWORD want = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
      // What PeekNamedPipe counted is there: the read ends at once.
      if (!ReadFile(pipe_.get(), buffer, want, nullptr, &read) && GetLastError() != ERROR_IO_PENDING) return false;
      if (!GetOverlappedResult(pipe_.get(), &read, &got, TRUE)) return false;
      console.pass_on(to, std::string_view(buffer, got));
    }
  }

 private:
  std::wstring name_;
  win32::Handle pipe_;
  win32::Handle event_;
  // Where the system reports the pending connection: it stays in place
  // while the pipe is moved.
  std::unique_ptr<OVERLAPPED> overlapped_ = std::make_unique<OVERLAPPED>();
  bool connected_ = false;
};

}  // namespace

// cmd /c removes the first and the last quote of what follows when the
// command starts with a quote: the doubled quotes leave the script's path
// quoted. /d: no AutoRun commands from the registry.
ShellCommand shell_command(const std::wstring& script) {
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  ShellCommand command{std::wstring(system, n > 0 && n < MAX_PATH ? n : 0) + L"\\cmd.exe", {}};
  win32::append_quoted_argument(command.command_line, command.shell);
  command.command_line += L" /d /c \"\"" + script + L"\"\"";
  return command;
}

Status run_through_relay(Console& console, const std::wstring& script, const std::wstring& relay_executable,
                         const OutsideStart& start) {
  const auto security = win32::OwnerOnly::for_this_user();
  if (!security) return security.status();
  const std::wstring prefix = L"\\\\.\\pipe\\tovikwap-login-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64());
  auto out = InboundPipe::make(prefix + L"-out", *security);
  if (!out) return out.status();
  auto err = InboundPipe::make(prefix + L"-err", *security);
  if (!err) return err.status();
  std::wstring command_line;
  win32::append_quoted_argument(command_line, relay_executable);
  for (const std::wstring& argument : {win32::widen(kRelayScriptWord), script, out->name(), err->name()}) {
    win32::append_quoted_argument(command_line, argument);
  }
  FILETIME before{};
  GetSystemTimeAsFileTime(&before);
  const auto pid = start(command_line);
  if (!pid) return pid.status();
  // A process id names a process only while it runs: the one opened must
  // have started after the call.
  win32::Handle relay(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, *pid));
  FILETIME created{}, exited{}, kernel{}, user{};
  if (relay && (!GetProcessTimes(relay.get(), &created, &exited, &kernel, &user) ||
                CompareFileTime(&created, &before) < 0)) {
    relay.reset();
  }
  bool out_open = true;
  bool err_open = true;
  const auto relay_pipes = [&] {
    if (out_open) out_open = out->relay_available(console, Stream::out);
    if (err_open) err_open = err->relay_available(console, Stream::err);
  };
  if (relay) {
    // A little beyond the relay's own limit for the script, which it
    // enforces itself.
    wait_relaying(relay.get(), Launcher::kScriptLimit + std::chrono::seconds(30), relay_pipes);
  } else {
    // Ended already (or not ours to watch): what it wrote is in the pipes.
    relay_pipes();
  }
  return {};
}

Status serve_as_relay(const std::string& script, const std::string& out_pipe, const std::string& err_pipe) {
  std::vector<win32::Handle> pipes;
  for (const std::string& name : {out_pipe, err_pipe}) {
    const std::wstring wide = win32::widen(name);
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    win32::Handle pipe;
    for (int attempt = 0; attempt < 2 && !pipe; ++attempt) {
      pipe.reset(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
      if (!pipe && GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(wide.c_str(), 5000);
    }
    if (!pipe) return windows_error("cannot open the pipe " + name, GetLastError());
    pipes.push_back(std::move(pipe));
  }
  const ShellCommand command = shell_command(win32::widen(script));
  win32::Handle null_device = win32::open_null_device();
  if (!null_device) return windows_error("cannot open NUL", GetLastError());
  auto started = win32::start_process(command.shell.c_str(), command.command_line, null_device.get(),
                                      pipes[0].get(), pipes[1].get(), false);
  pipes.clear();
  null_device.reset();
  if (!started) return Status::failure("cannot run " + win32::narrow(command.shell) + ": " + started.status().message());
  if (started->process) wait_relaying(started->process.get(), Launcher::kScriptLimit, [] {});
  return {};
}

}  // namespace tovikwap::platform

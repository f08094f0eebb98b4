#include "platform/subprocess.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/win32_util.h"

namespace tovikwap::platform {
namespace {

std::wstring build_command_line(const std::wstring& executable, const std::vector<std::string>& args) {
  std::wstring command_line;
  win32::append_quoted_argument(command_line, executable);
  for (const auto& arg : args) win32::append_quoted_argument(command_line, win32::widen(arg));
  return command_line;
}

class Win32ChildProcess final : public ChildProcess {
 public:
  explicit Win32ChildProcess(win32::StartedProcess started) : started_(std::move(started)) {}
  ~Win32ChildProcess() override { stop(); }

  bool running() override {
    // A child without a handle (Wine and a Linux executable) cannot be
    // watched: it counts as running, and stop() cannot end it.
    if (started_.untracked) return !stopped_;
    return started_.process && WaitForSingleObject(started_.process.get(), 0) == WAIT_TIMEOUT;
  }

  void stop() override {
    stopped_ = true;
    if (!started_.process) return;
    if (WaitForSingleObject(started_.process.get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(started_.process.get(), 1);
      WaitForSingleObject(started_.process.get(), 10000);
    }
    started_.job.reset();  // ends whatever the child started
    started_.process.reset();
  }

 private:
  win32::StartedProcess started_;
  bool stopped_ = false;
};

class Win32Subprocesses final : public Subprocesses {
 public:
  std::unique_ptr<ChildProcess> start(const std::string& executable, const std::vector<std::string>& args,
                                      std::string* error) override {
    const std::wstring application = win32::widen(executable);
    win32::Handle null_device = win32::open_null_device();
    if (!null_device) {
      if (error != nullptr) *error = "cannot open NUL: " + win32::last_error_text();
      return nullptr;
    }
    std::string why;
    // Standard input, output and error go to NUL: the child never writes into
    // our standard output, which the calling application reads.
    auto started = win32::start_process(application.c_str(), build_command_line(application, args),
                                        null_device.get(), null_device.get(), null_device.get(), &why);
    if (!started) {
      if (error != nullptr) *error = "cannot start " + executable + ": " + why;
      return nullptr;
    }
    return std::make_unique<Win32ChildProcess>(std::move(*started));
  }

  std::optional<std::string> capture_output(const std::string& executable, const std::vector<std::string>& args,
                                            std::chrono::milliseconds limit) override {
    const std::wstring application = win32::widen(executable);
    auto result = win32::run_and_capture(application.c_str(), build_command_line(application, args), limit);
    if (!result.started || result.timed_out || result.exit_code != 0) return std::nullopt;
    return std::move(result.output);
  }

  int free_local_port() override {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    int port = 0;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = 0;
      if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        int size = sizeof address;
        if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) port = ntohs(address.sin_port);
      }
      closesocket(s);
    }
    WSACleanup();
    return port;
  }
};

}  // namespace

Subprocesses& system_subprocesses() {
  static Win32Subprocesses instance;
  return instance;
}

}  // namespace tovikwap::platform

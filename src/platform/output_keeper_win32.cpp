#include "platform/output_keeper.h"

#include "platform/win32_util.h"  // windows.h first

#include <atomic>
#include <thread>

namespace tovikwap::platform {
namespace {


// A handle of ours the keeper inherits: a copy of the standard handle, made
// inheritable, or the NUL device where there is none.
win32::Handle inheritable_copy(DWORD which) {
  const HANDLE own = GetStdHandle(which);
  HANDLE copy = nullptr;
  if (own != nullptr && own != INVALID_HANDLE_VALUE &&
      DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return win32::Handle(copy);
  }
  return win32::open_null_device();
}

class Win32OutputKeeper final : public OutputKeeper {
 public:
  // The keeper is this executable again, started with copies of our standard
  // output and error and with no other handle of ours (start_process's
  // list), in no job of ours: it outlives us by design. The output reaches it
  // through a pipe on its standard input. An anonymous pipe has no time
  // limit of its own, so the writing is waited for on a thread of its own,
  // and a keeper that does not read in time is stopped, which ends the write.
  Status keep(const std::vector<PendingOutput>& output) override {
    const std::wstring executable = win32::executable_path();
    if (executable.empty()) return windows_error("cannot name this program's executable", GetLastError());
    HANDLE read_raw = nullptr;
    HANDLE write_raw = nullptr;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(&read_raw, &write_raw, &inherit, 0)) return windows_error("cannot create a pipe", GetLastError());
    win32::Handle read_end(read_raw);
    win32::Handle write_end(write_raw);
    SetHandleInformation(write_end.get(), HANDLE_FLAG_INHERIT, 0);
    win32::Handle out = inheritable_copy(STD_OUTPUT_HANDLE);
    win32::Handle err = inheritable_copy(STD_ERROR_HANDLE);
    std::wstring command_line;
    win32::append_quoted_argument(command_line, executable);
    win32::append_quoted_argument(command_line, win32::widen(kKeepOutputWord));
    auto started = win32::start_process(executable.c_str(), command_line, read_end.get(), out.get(), err.get(), false);
    read_end.reset();
    out.reset();
    err.reset();
    if (!started) return Status::failure("cannot start a keeper: " + started.status().message());

    const std::string bytes = encode_pending(output);
    std::atomic<bool> done{false};
    bool whole = false;
    std::thread writer([&] {
      std::string_view left(bytes);
      while (!left.empty()) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(left.size() < (1u << 20) ? left.size() : (1u << 20));
        if (!WriteFile(write_end.get(), left.data(), piece, &written, nullptr) || written == 0) break;
        left.remove_prefix(written);
      }
      whole = left.empty();
      done = true;
    });
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(
                                                      std::chrono::milliseconds(kHandOverLimit).count());
    while (!done && GetTickCount64() < deadline) Sleep(10);
    if (!done && started->process) TerminateProcess(started->process.get(), 1);
    writer.join();
    write_end.reset();
    if (!whole) return Status::failure("the keeper did not take the output within the time limit");
    return {};
  }

  Result<std::vector<PendingOutput>> take() override {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(
                                                      std::chrono::milliseconds(kHandOverLimit).count());
    std::string bytes;
    char buffer[65536];
    for (;;) {
      DWORD available = 0;
      // False once the run that started us closed its end and all is read.
      if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) return decode_pending(bytes);
      if (available == 0) {
        if (GetTickCount64() >= deadline) {
          return Status::failure("the run that started this keeper did not hand its output over in time");
        }
        Sleep(5);
        continue;
      }
      DWORD got = 0;
      const DWORD want = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
      if (!ReadFile(input, buffer, want, &got, nullptr)) return decode_pending(bytes);
      bytes.append(buffer, got);
    }
  }
};

}  // namespace

OutputKeeper& system_output_keeper() {
  static Win32OutputKeeper keeper;
  return keeper;
}

}  // namespace tovikwap::platform

/*
 * Holds an exclusive lock on a file through an open handle. try_take opens or creates the file and
 * asks for the lock, and stores the handle only when both succeed. A valid file_ therefore means
 * the lock is held, and a further try_take returns ok at once.
 */
#include <string>
#include <utility>

#include "platform/file_lock.h"
#include "platform/win32_util.h"

namespace tovikwap::platform {
namespace {

// Closing the handle, which Windows also does for a process that dies,
// releases the lock.
class WindowsFileLock final : public FileLock {
 public:
  explicit WindowsFileLock(std::string path) : path_(std::move(path)) {}
  ~WindowsFileLock() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  WindowsFileLock(const WindowsFileLock&) = delete;
  WindowsFileLock& operator=(const WindowsFileLock&) = delete;

  Status try_take() override {
    if (file_ != INVALID_HANDLE_VALUE) return {};
    // Full sharing lets other processes open the file too, so a held lock shows up at LockFileEx
    // as busy and not here as a failed open.
    const HANDLE file = CreateFileW(win32::widen(path_).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return windows_error("cannot open " + path_, GetLastError());
    // The zeroed offset starts the range at byte 0.
    OVERLAPPED whole_file{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole_file)) {
      // Read before CloseHandle, which may change it.
      const DWORD code = GetLastError();
      CloseHandle(file);
      if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
        return Status::failure(path_ + " is locked by another process", Status::Kind::busy);
      }
      return windows_error("cannot lock " + path_, code);
    }
    file_ = file;
    return {};
  }

 private:
  std::string path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<FileLock> make_file_lock(const std::string& path) { return std::make_unique<WindowsFileLock>(path); }

}  // namespace tovikwap::platform

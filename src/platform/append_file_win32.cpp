#include "platform/append_file.h"

#include <limits>
#include <string>

#include "platform/win32_util.h"

namespace tovikwap::platform {
namespace {

// The byte range that writers lock: offset 0x7fffffff00000000, far beyond
// the end of any log file, so the lock never stands in a reader's way.
constexpr DWORD kLockOffsetHigh = 0x7fffffff;

class Win32AppendFile final : public AppendFile {
 public:
  explicit Win32AppendFile(win32::Handle file) : file_(std::move(file)) {}

  Status append(std::string_view bytes) override {
    if (bytes.empty()) return Status();
    std::string ended;
    if (line_open_) {
      ended = "\r\n" + std::string(bytes);
      bytes = ended;
    }
    if (bytes.size() > std::numeric_limits<DWORD>::max()) return Status::failure("record too large");
    DWORD write_error = ERROR_SUCCESS;
    const DWORD written = write_once(bytes, &write_error);
    if (written == bytes.size()) {
      line_open_ = false;
      return Status();
    }
    const Status failure = write_error != ERROR_SUCCESS
                               ? windows_error("", write_error)
                               : Status::failure("only " + std::to_string(written) + " of " +
                                                 std::to_string(bytes.size()) + " bytes were written");
    if (written > 0) line_open_ = write_once("\r\n", &write_error) != 2;
    return failure;
  }

 private:
  // One WriteFile of the whole record: with FILE_APPEND_DATA access (and no
  // FILE_WRITE_DATA) Windows puts it at the end of the file in one piece, so
  // records of two processes never interleave. Where the system emulates the
  // append with a seek and a write, two processes can race; a lock on one byte far
  // beyond any real end of the file, taken by every writer of the program for
  // the write, keeps the records whole there too. There is no buffer of ours
  // to flush. Returns the bytes written; `failure` is set when WriteFile
  // failed.
  DWORD write_once(std::string_view bytes, DWORD* failure) {
    OVERLAPPED region{};
    region.Offset = 0;
    region.OffsetHigh = kLockOffsetHigh;
    const bool locked = LockFileEx(file_.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region) != FALSE;
    DWORD written = 0;
    if (!WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      *failure = GetLastError();
    }
    if (locked) UnlockFileEx(file_.get(), 0, 1, 0, &region);
    return written;
  }

  win32::Handle file_;
  bool line_open_ = false;
};

}  // namespace

Result<std::unique_ptr<AppendFile>> open_append_file(const std::string& path, Durability durability) {
  // FILE_READ_DATA only so that the handle may take the writers' lock. A
  // handle with no FILE_WRITE_DATA cannot be given to FlushFileBuffers, which
  // asks for GENERIC_WRITE: writing through the system's cache puts each
  // write on the disk before WriteFile returns instead.
  const DWORD flags =
      FILE_ATTRIBUTE_NORMAL | (durability == Durability::on_disk ? FILE_FLAG_WRITE_THROUGH : 0);
  win32::Handle file(CreateFileW(win32::widen(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 flags, nullptr));
  if (!file) return windows_error("", GetLastError());
  return std::make_unique<Win32AppendFile>(std::move(file));
}

}  // namespace tovikwap::platform

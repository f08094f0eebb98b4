/*
 * Computes SHA-256 with the system's CNG provider and builds file stamps from what Windows reports
 * for an open handle. Both hash functions drive a Sha256 object through start(), update() and
 * finish() and return the first failure they meet. Sha256 and FileHandle own their system handles
 * and release them in their destructors, so an early return leaves nothing open.
 */
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <vector>

#include "platform/file_digest.h"
#include "platform/win32_util.h"

namespace tovikwap::platform {
namespace {


// SHA-256 through the system's CNG provider (bcrypt.dll): start(), then
// update() with every part of the data, then finish().
class Sha256 {
 public:
  Sha256() = default;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256() { release(); }

  // Call it once for each object, since it overwrites both handles. When only the second step
  // fails, release() closes the provider that was already opened.
  Status start() {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0))) {
      release();
      return Status::failure("cannot compute SHA-256: the system's hash provider could not be set up");
    }
    return Status();
  }

  Status update(const char* data, std::size_t size) {
    while (size > 0) {
      // The system call takes a 32-bit length, so larger data goes in parts of at most 1 GiB: 2.5
      // GiB takes three calls. With a size of 0 the loop does nothing and the result is ok.
      const ULONG part = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
      // The parameter is not const, though the call only reads the data; hence the cast.
      if (!BCRYPT_SUCCESS(BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), part, 0))) {
        return Status::failure("cannot compute SHA-256: the system's hash provider failed");
      }
      data += part;
      size -= part;
    }
    return Status();
  }

  Result<std::string> finish() {
    // A SHA-256 digest has 32 bytes, and BCryptFinishHash requires the buffer to have exactly that
    // size. The hash object takes no more data afterwards.
    UCHAR digest[32];
    if (!BCRYPT_SUCCESS(BCryptFinishHash(hash_, digest, sizeof digest, 0))) {
      return Status::failure("cannot compute SHA-256: the system's hash provider failed");
    }
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (UCHAR byte : digest) {
      hex += digits[byte >> 4];
      hex += digits[byte & 0xF];
    }
    return hex;
  }

 private:
  // The hash goes before the provider it was created from. Setting both to null makes a second
  // call harmless, as when the destructor runs after a failed start().
  void release() {
    if (hash_ != nullptr) BCryptDestroyHash(hash_);
    if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
    hash_ = nullptr;
    algorithm_ = nullptr;
  }

  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

// Takes ownership of a handle from CreateFileW, which reports failure as INVALID_HANDLE_VALUE and
// not as null. Copying is disabled because two owners would close the same handle twice.
class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

}  // namespace

Result<std::string> sha256_hex(std::string_view data) {
  Sha256 sha;
  if (Status started = sha.start(); !started.ok()) return started;
  if (Status updated = sha.update(data.data(), data.size()); !updated.ok()) return updated;
  return sha.finish();
}

Result<std::string> file_sha256_hex(const std::filesystem::path& path) {
  // Without FILE_SHARE_WRITE the open fails while another program has the file open for writing,
  // and none can open it so until the hash is done; the content therefore stays the same from
  // first to last piece. Renaming and deleting remain possible.
  const FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return platform::windows_error("", GetLastError());
  Sha256 sha;
  if (Status started = sha.start(); !started.ok()) return started;
  std::vector<char> buffer(1u << 20);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      return platform::windows_error("", GetLastError());
    }
    // A successful read of 0 bytes marks the end of the file.
    if (got == 0) break;
    if (Status updated = sha.update(buffer.data(), got); !updated.ok()) return updated;
  }
  return sha.finish();
}

// A replaced file has another file index; a written one another last write
// time. The link itself is stamped, never what it points to.
std::string file_stamp(const std::filesystem::path& path) {
  // Asks only for attributes and shares everything, so a file that others are using can still be
  // stamped. A folder gives an empty stamp, since opening one would need
  // FILE_FLAG_BACKUP_SEMANTICS.
  const FileHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return "";
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return "";
  const auto join = [](DWORD high, DWORD low) {
    // Windows splits 64-bit values into two halves. The high one is widened before the shift, as
    // 32 bits have no room for it: high 1 and low 5 give 4294967301.
    return std::to_string((static_cast<unsigned long long>(high) << 32) | low);
  };
  // The volume's serial number comes first because a file index is unique only within its volume.
  return std::to_string(info.dwVolumeSerialNumber) + ":" + join(info.nFileIndexHigh, info.nFileIndexLow) + ":" +
         join(info.nFileSizeHigh, info.nFileSizeLow) + ":" +
         join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
}

}  // namespace tovikwap::platform

#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_lock.h"
#include "platform/status.h"

namespace tovikwap::platform {

// What a look at a path, not following a link, found.
struct FileFacts {
  bool exists = false;
  bool regular = false;  // a file, not a link or folder
  std::uintmax_t size = 0;
};

// Every file operation of the driver manager and its cache goes through
// this, so that each caller names the disk it works on. A failure's message
// is the system's reason, for the caller to put after what it tried.
class Disk {
 public:
  virtual ~Disk() = default;
  // The whole file.
  virtual Result<std::string> read(const std::filesystem::path& path) = 0;
  // Creates or replaces the file; a failure when it was not written whole.
  virtual Status write(const std::filesystem::path& path, std::string_view content) = 0;
  virtual Status make_folders(const std::filesystem::path& folder) = 0;
  // Only the owner may change it; everyone may run it (no-op on Windows).
  virtual Status make_executable(const std::filesystem::path& path) = 0;
  // Replaces whatever is at `to`.
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // A file or an empty folder; ok when there is nothing at the path.
  virtual Status remove(const std::filesystem::path& path) = 0;
  // With all it holds; ok when there is nothing at the path.
  virtual Status remove_all(const std::filesystem::path& path) = 0;
  // The entries of the folder.
  virtual Result<std::vector<std::filesystem::path>> list(const std::filesystem::path& folder) = 0;
  // The absolute path with every link followed and no "." or "..".
  virtual Result<std::filesystem::path> canonical(const std::filesystem::path& path) = 0;
  // A file, or a link to one.
  virtual bool is_file(const std::filesystem::path& path) = 0;
  // A path that cannot be looked at counts as absent; a failure when a file
  // is there but its size cannot be read.
  virtual Result<FileFacts> facts(const std::filesystem::path& path) = 0;
  // See file_digest.h: empty when the file cannot be stamped.
  virtual std::string stamp(const std::filesystem::path& path) = 0;
  virtual Result<std::string> sha256(const std::filesystem::path& path) = 0;
  // The lock on the file that every process of the machine shares
  // (platform/file_lock.h); taking it makes the file.
  virtual std::unique_ptr<FileLock> lock(const std::filesystem::path& path) = 0;
};

// The file system of this machine.
Disk& system_disk();

}  // namespace tovikwap::platform

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tovikwap::drivers {

// What a look at a path, not following a link, found.
struct FileFacts {
  bool exists = false;
  bool regular = false;  // a file, not a link or folder
  std::uintmax_t size = 0;
  std::error_code error;  // why the size of a file could not be read
};

// Every file operation of the driver manager and its cache goes through
// this, so that each caller names the disk it works on.
class Disk {
 public:
  virtual ~Disk() = default;
  // The whole file; nullopt when it cannot be read.
  virtual std::optional<std::string> read(const std::filesystem::path& path) = 0;
  // Creates or replaces the file; false when it was not written whole.
  virtual bool write(const std::filesystem::path& path, std::string_view content) = 0;
  virtual std::error_code make_folders(const std::filesystem::path& folder) = 0;
  // Only the owner may change it; everyone may run it (no-op on Windows).
  virtual std::error_code make_executable(const std::filesystem::path& path) = 0;
  // Replaces whatever is at `to`.
  virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // A file or an empty folder; nothing happens when it cannot be removed.
  virtual void remove(const std::filesystem::path& path) = 0;
  // With all it holds; nothing happens when it cannot be removed.
  virtual void remove_all(const std::filesystem::path& path) = 0;
  // The entries of the folder; empty when it cannot be listed.
  virtual std::vector<std::filesystem::path> list(const std::filesystem::path& folder) = 0;
  // A file, or a link to one.
  virtual bool is_file(const std::filesystem::path& path) = 0;
  virtual FileFacts facts(const std::filesystem::path& path) = 0;
  // See file_digest.h.
  virtual std::string stamp(const std::filesystem::path& path) = 0;
  virtual std::optional<std::string> sha256(const std::filesystem::path& path) = 0;
};

// The file system of this machine.
Disk& real_disk();

}  // namespace tovikwap::drivers

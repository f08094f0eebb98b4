#pragma once

// Shared by the file systems of both platforms (filesystem_posix.cpp,
// filesystem_win32.cpp only).

#include "platform/filesystem.h"

namespace tovikwap::platform {

// The operations that std::filesystem, the digests and the locks do the
// same way on every system; each platform adds the checks and reads whose
// rules are its own.
class PortableFileSystem : public FileSystem {
 public:
  Result<std::unique_ptr<AppendFile>> open_append(const std::filesystem::path& path, Durability durability) final;
  Status write(const std::filesystem::path& path, std::string_view content) final;
  Status make_folders(const std::filesystem::path& folder) final;
  Status make_executable(const std::filesystem::path& path) final;
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) final;
  Status remove(const std::filesystem::path& path) final;
  Status remove_all(const std::filesystem::path& path) final;
  Result<std::vector<std::filesystem::path>> list(const std::filesystem::path& folder) final;
  Result<std::filesystem::path> canonical(const std::filesystem::path& path) final;
  Result<FileFacts> facts_not_following_links(const std::filesystem::path& path) final;
  std::string stamp(const std::filesystem::path& path) final;
  Result<std::string> sha256(const std::filesystem::path& path) final;
  std::unique_ptr<FileLock> lock(const std::filesystem::path& path) final;
};

}  // namespace tovikwap::platform

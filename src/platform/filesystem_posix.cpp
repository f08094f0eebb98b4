#include <sys/stat.h>

#include <filesystem>

#include "platform/filesystem.h"

namespace tovikwap::platform {
namespace {

class PosixFileSystem final : public FileSystem {
 public:
  bool is_regular_file(const std::string& path) override {
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  }

  std::string full_path(const std::string& path) override {
    return std::filesystem::path(path).lexically_normal().string();
  }

  // Chromium opens the file as stat() found it.
  Status browser_can_open(const std::string&) override { return Status(); }
};

}  // namespace

FileSystem& system_filesystem() {
  static PosixFileSystem files;
  return files;
}

}  // namespace tovikwap::platform

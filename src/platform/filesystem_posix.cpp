#include <sys/stat.h>

#include "platform/filesystem.h"

namespace tovikwap::platform {
namespace {

class PosixFileSystem final : public FileSystem {
 public:
  bool is_regular_file(const std::string& path) override {
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  }
};

}  // namespace

FileSystem& system_filesystem() {
  static PosixFileSystem files;
  return files;
}

}  // namespace tovikwap::platform

#include <sys/stat.h>

#include "platform/filesystem.h"

namespace tovikwap::platform {
namespace {

class PosixFileSystem final : public FileSystem {
 public:
  bool exists(const std::string& path) override {
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
  }
};

}  // namespace

FileSystem& system_filesystem() {
  static PosixFileSystem files;
  return files;
}

}  // namespace tovikwap::platform

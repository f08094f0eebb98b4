#include "platform/filesystem.h"

#include "platform/win32_util.h"

namespace tovikwap::platform {
namespace {

class Win32FileSystem final : public FileSystem {
 public:
  bool exists(const std::string& path) override {
    if (path.empty()) return false;
    return GetFileAttributesW(win32::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
};

}  // namespace

FileSystem& system_filesystem() {
  static Win32FileSystem instance;
  return instance;
}

}  // namespace tovikwap::platform

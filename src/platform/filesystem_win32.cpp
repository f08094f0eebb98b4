#include "platform/filesystem.h"

#include "platform/win32_util.h"

namespace tovikwap::platform {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// "\\.\" reaches pipes and devices, and so does "\\?\" unless a drive or
// "UNC\" follows it (the extended-length form of an ordinary path).
bool names_device_namespace(const std::string& path) {
  if (path.size() < 4 || !is_separator(path[0]) || !is_separator(path[1]) || !is_separator(path[3])) return false;
  if (path[2] == '.') return true;
  if (path[2] != '?') return false;
  const std::string rest = path.substr(4);
  const bool drive = rest.size() >= 2 && rest[1] == ':';
  const bool unc = rest.size() >= 4 && (rest[0] == 'U' || rest[0] == 'u') && (rest[1] == 'N' || rest[1] == 'n') &&
                   (rest[2] == 'C' || rest[2] == 'c') && is_separator(rest[3]);
  return !drive && !unc;
}

class Win32FileSystem final : public FileSystem {
 public:
  bool is_regular_file(const std::string& path) override {
    if (path.empty() || names_device_namespace(path)) return false;
    const DWORD attributes = GetFileAttributesW(win32::widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  }
};

}  // namespace

FileSystem& system_filesystem() {
  static Win32FileSystem instance;
  return instance;
}

}  // namespace tovikwap::platform

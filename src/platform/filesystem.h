#pragma once

#include <string>

namespace tovikwap::platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // True when the path names an existing regular file: not a directory, a
  // pipe or a device, whose contents the browser could not upload. Paths of
  // any length.
  virtual bool is_regular_file(const std::string& path) = 0;
  // The absolute path in the system's own full form, as the browser's file
  // input takes it. Windows: its full-path rules (a path rooted without a
  // drive gets the current drive, "." and ".." are resolved, forward slashes
  // become backslashes, an extended-length prefix is dropped). POSIX: ".",
  // ".." and doubled slashes resolved by the text alone.
  virtual std::string full_path(const std::string& path) = 0;
};

FileSystem& system_filesystem();

}  // namespace tovikwap::platform

#pragma once

#include <string>

namespace tovikwap::platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // True when the path names an existing regular file: not a directory, a
  // pipe or a device, whose contents the browser could not upload.
  virtual bool is_regular_file(const std::string& path) = 0;
};

FileSystem& system_filesystem();

}  // namespace tovikwap::platform

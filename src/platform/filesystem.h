#pragma once

#include <string>

namespace tovikwap::platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // True when the path names a file or a directory.
  virtual bool exists(const std::string& path) = 0;
};

FileSystem& system_filesystem();

}  // namespace tovikwap::platform

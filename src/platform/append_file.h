#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tovikwap::platform {

// A file opened for appending. Each append is a single write at the end of
// the file, so records of two processes appending at once never interleave.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // Writes all bytes in one call; false with a reason when that failed.
  virtual bool append(std::string_view bytes, std::string* error) = 0;
};

// Opens the file for appending, creating it when missing; nullptr with a
// reason when it cannot be opened.
std::unique_ptr<AppendFile> open_append_file(const std::string& path, std::string* error);

}  // namespace tovikwap::platform

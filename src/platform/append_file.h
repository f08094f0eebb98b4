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
  // Writes all bytes in one call; false with a reason when that failed. The
  // file holds lines ending in CR LF: when the disk took only part of the
  // bytes, CR LF ends that part, at once or, when it does not fit then, in
  // front of the next append, so that the next record starts a line.
  virtual bool append(std::string_view bytes, std::string* error) = 0;
};

// Opens the file for appending, creating it when missing; nullptr with a
// reason when it cannot be opened.
std::unique_ptr<AppendFile> open_append_file(const std::string& path, std::string* error);

}  // namespace tovikwap::platform

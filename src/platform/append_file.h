#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tovikwap::platform {

// A file opened for appending. Each append is a single write at the end of
// the file, so records of two processes appending at once never interleave.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // Writes all bytes in one call. The file holds lines ending in CR LF: when
  // the disk took only part of the bytes, CR LF ends that part, at once or,
  // when it does not fit then, in front of the next append, so that the next
  // record starts a line.
  virtual Status append(std::string_view bytes) = 0;
};

// How an append reaches the disk.
enum class Durability {
  // When the system writes its cache out.
  cached,
  // Before the append returns: a record that must outlive a power cut or a
  // killed process before the next step is taken.
  on_disk,
};

// Opens the file for appending, creating it when missing.
Result<std::unique_ptr<AppendFile>> open_append_file(const std::string& path, Durability durability);

}  // namespace tovikwap::platform

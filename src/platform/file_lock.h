#pragma once

#include <memory>
#include <string>

#include "platform/status.h"

namespace tovikwap::platform {

// An exclusive lock on a file, shared by all processes of the machine. It is
// held until the object is destroyed, and the operating system drops it when
// the process ends in any way, so a crash never leaves it taken.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// Tries once, without waiting, creating the file when it is missing: the
// lock, or null when another holder has it; a failure when the file cannot
// be locked at all.
Result<std::unique_ptr<FileLock>> try_lock_file(const std::string& path);

}  // namespace tovikwap::platform

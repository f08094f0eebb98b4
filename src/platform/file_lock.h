#pragma once

#include <memory>
#include <string>

#include "base/status.h"

namespace tovikwap::platform {

// An exclusive lock on a file, shared by all processes of the machine. Once
// taken it is held until the object is destroyed, and the operating system
// drops it when the process ends in any way, so a crash never leaves it
// taken.
class FileLock {
 public:
  virtual ~FileLock() = default;
  // Tries once, without waiting, creating the file when it is missing: ok
  // when taken (again, once held), Kind::busy while another holder has it,
  // another failure when the file cannot be locked at all.
  virtual Status try_take() = 0;
};

std::unique_ptr<FileLock> make_file_lock(const std::string& path);

}  // namespace tovikwap::platform

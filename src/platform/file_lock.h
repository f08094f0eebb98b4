#pragma once

#include <memory>
#include <string>

namespace tovikwap::platform {

// An exclusive lock on a file, shared by all processes of the machine. It is
// held until the object is destroyed, and the operating system drops it when
// the process ends in any way, so a crash never leaves it taken.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

struct LockAttempt {
  std::unique_ptr<FileLock> lock;  // set when the lock was taken
  bool busy = false;               // another holder has it
  std::string error;               // why the file could not be locked at all
};

// Tries once, without waiting, creating the file when it is missing.
LockAttempt try_lock_file(const std::string& path);

}  // namespace tovikwap::platform

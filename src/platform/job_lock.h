#pragma once

#include <memory>
#include <string>

#include "platform/lock_wait.h"
#include "platform/status.h"

namespace tovikwap::platform {

// The machine-wide lock that lets one tovikwap process at a time use the
// browser. Once taken it stays held until the process ends, and the system
// drops it then, however the process ends.
class JobLock {
 public:
  virtual ~JobLock() = default;
  // Tries once without waiting; answers taken again once held (and renews
  // the hold where the lock can grow stale), and a failure when the lock
  // cannot be had at all.
  virtual Result<LockState> try_take() = 0;
};

// The lock every tovikwap process on this machine shares.
JobLock& system_job_lock();

// A lock of the same kind under another name (a file path on Linux, a kernel
// object name on Windows).
std::unique_ptr<JobLock> make_job_lock(const std::string& name);

}  // namespace tovikwap::platform

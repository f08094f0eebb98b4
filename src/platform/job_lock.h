#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/status.h"
#include "platform/file_lock.h"

namespace tovikwap::platform {

// A tovikwap process waiting in line for the browser.
struct Waiter {
  std::uint64_t pid = 0;
  // When the process started, in the system's own units: the process that
  // started first comes first, the smaller id when two started at once.
  std::uint64_t started = 0;
  // This process's own place: how long after its start it joined the line
  // (0 where the system does not tell).
  std::chrono::milliseconds joined_after{0};

  bool comes_before(const Waiter& other) const {
    return std::tie(started, pid) < std::tie(other.started, other.pid);
  }
};

// The process that holds the lock, as a waiter sees it.
struct Holder {
  std::uint64_t pid = 0;  // 0 while it has not told yet
  // Grows each time the holder moves on (a line printed).
  std::uint64_t progress = 0;
};

// One look at the lock.
struct LockView {
  std::optional<Holder> holder;  // none while the lock is free
  std::vector<Waiter> waiting;   // this process too, once it stands in line
};

// The machine-wide lock that lets one tovikwap process at a time use the
// browser, and the line of processes that wait for it. The system drops the
// lock and a process's place in line when the process ends, however it ends.
class JobLock {
 public:
  virtual ~JobLock() = default;
  // Puts this process in line, where other waiters see it, and answers its
  // place. Once in line (or holding the lock) it answers the same place.
  virtual Waiter join() = 0;
  // The holder and the waiters as they are now.
  virtual Result<LockView> look() = 0;
  // Tries once without waiting: ok when taken (again, once held), Kind::busy
  // while another job holds it, another failure when the lock cannot be had
  // at all. Taking it leaves the line.
  virtual Status try_take() = 0;
  // As the holder: tells the waiters that this job has moved on; nothing
  // when not held.
  virtual void progressed() = 0;
  // Lets the lock go before the process ends; nothing when not held.
  virtual void release() = 0;
};

// The name of the lock of the browser whose debugging port is `port`, which
// every tovikwap process on this machine shares.
std::string job_lock_name(std::uint16_t port);

// The lock under `name`.
std::unique_ptr<JobLock> make_job_lock(const std::string& name);

}  // namespace tovikwap::platform

#include "platform/job_lock.h"

#include "platform/win32_util.h"

namespace tovikwap::platform {
namespace {

// Global\ puts the mutex in the namespace of every session of the machine,
// so that users of a shared machine share it too.
constexpr const char* kLockName = "Global\\TovikWap-13373";

class Win32JobLock final : public JobLock {
 public:
  explicit Win32JobLock(const std::string& name) : name_(name), wide_name_(win32::widen(name)) {}

  Result<LockState> try_take() override {
    if (held_) return LockState::taken;
    if (!mutex_) {
      mutex_.reset(CreateMutexW(nullptr, FALSE, wide_name_.c_str()));
      // A mutex that exists with fewer rights for us than CreateMutex asks
      // for: waiting needs only SYNCHRONIZE.
      if (!mutex_ && GetLastError() == ERROR_ACCESS_DENIED) {
        mutex_.reset(OpenMutexW(SYNCHRONIZE, FALSE, wide_name_.c_str()));
      }
      if (!mutex_) return windows_error("cannot open the lock " + name_, GetLastError());
    }
    switch (WaitForSingleObject(mutex_.get(), 0)) {
      case WAIT_OBJECT_0:
      case WAIT_ABANDONED:  // its holder ended without releasing it
        held_ = true;
        return LockState::taken;
      case WAIT_TIMEOUT:
        return LockState::busy;
      default:
        return windows_error("cannot take the lock " + name_, GetLastError());
    }
  }

 private:
  std::string name_;
  std::wstring wide_name_;
  win32::Handle mutex_;
  bool held_ = false;
};

}  // namespace

JobLock& system_job_lock() {
  static Win32JobLock lock(kLockName);
  return lock;
}

std::unique_ptr<JobLock> make_job_lock(const std::string& name) { return std::make_unique<Win32JobLock>(name); }

}  // namespace tovikwap::platform

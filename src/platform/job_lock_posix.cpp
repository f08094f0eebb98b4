#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/job_lock.h"
#include "platform/posix_util.h"

namespace tovikwap::platform {
namespace {

constexpr const char* kLockPath = "/tmp/tovikwap-13373.lock";
// A path that changes under every attempt is taken for busy, and tried
// again at the next poll.
constexpr int kAttempts = 3;

// flock needs only a descriptor open for reading, so a file that another
// user made serves everyone. O_NOFOLLOW and the type check keep a planted
// link, FIFO or device out; O_NONBLOCK keeps a FIFO from blocking the open.
// The file is writable by all so that every holder may renew its times.
Result<int> open_lock_file(const std::string& path) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) continue;  // another process made it meanwhile
      if (fd >= 0) ::fchmod(fd, 0666);            // whatever our umask
    }
    if (fd < 0) break;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return Status::failure(path + " is not a regular file");
    }
    return fd;
  }
  return posix_error("cannot open " + path, errno);
}

// Whether the path still names the open file: a lock on a file that was
// removed or replaced meanwhile keeps nobody out.
bool still_named(int fd, const std::string& path) {
  struct stat open_file;
  struct stat named;
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino;
}

class PosixJobLock final : public JobLock {
 public:
  explicit PosixJobLock(std::string path) : path_(std::move(path)) {}
  ~PosixJobLock() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixJobLock(const PosixJobLock&) = delete;
  PosixJobLock& operator=(const PosixJobLock&) = delete;

  // A waiter keeps the file it opened: a file put in place of the one the
  // holder has is free, but the holder still drives the browser.
  Result<LockState> try_take() override {
    if (held_) {
      renew_times();
      return LockState::taken;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (fd_ < 0) {
        const auto opened = open_lock_file(path_);
        if (!opened) return opened.status();
        fd_ = *opened;
      }
      int result;
      do {
        result = ::flock(fd_, LOCK_EX | LOCK_NB);
      } while (result != 0 && errno == EINTR);
      if (result != 0) {
        if (errno == EWOULDBLOCK) return LockState::busy;
        return posix_error("cannot lock " + path_, errno);
      }
      if (still_named(fd_, path_)) {
        held_ = true;
        renew_times();
        return LockState::taken;
      }
      // Removed or replaced while we waited: closing drops the lock on it.
      ::close(fd_);
      fd_ = -1;
    }
    return LockState::busy;
  }

 private:
  // Age-based cleaners of /tmp remove files whose times are old; a held
  // lock file is kept young. Best effort: a file of another user made
  // before it was writable by all cannot be renewed by us.
  void renew_times() { ::futimens(fd_, nullptr); }

  std::string path_;
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace

JobLock& system_job_lock() {
  static PosixJobLock lock(kLockPath);
  return lock;
}

std::unique_ptr<JobLock> make_job_lock(const std::string& name) { return std::make_unique<PosixJobLock>(name); }

}  // namespace tovikwap::platform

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

// flock needs only a descriptor open for reading, so a file that another
// user made serves everyone. O_NOFOLLOW and the type check keep a planted
// link, FIFO or device out; O_NONBLOCK keeps a FIFO from blocking the open.
Result<int> open_lock_file(const std::string& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0 && errno == EEXIST) continue;  // another process made it meanwhile
      if (fd >= 0) ::fchmod(fd, 0644);            // readable by all, whatever our umask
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

class PosixJobLock final : public JobLock {
 public:
  explicit PosixJobLock(std::string path) : path_(std::move(path)) {}
  ~PosixJobLock() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixJobLock(const PosixJobLock&) = delete;
  PosixJobLock& operator=(const PosixJobLock&) = delete;

  Result<LockState> try_take() override {
    if (held_) return LockState::taken;
    if (fd_ < 0) {
      const auto opened = open_lock_file(path_);
      if (!opened) return opened.status();
      fd_ = *opened;
    }
    int result;
    do {
      result = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
      held_ = true;
      return LockState::taken;
    }
    if (errno == EWOULDBLOCK) return LockState::busy;
    return posix_error("cannot lock " + path_, errno);
  }

 private:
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

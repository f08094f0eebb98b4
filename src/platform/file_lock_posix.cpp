#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_lock.h"

namespace tovikwap::platform {
namespace {

// flock locks belong to the open file description, so the lock also excludes
// another descriptor opened by this same process.
class PosixFileLock final : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { ::close(fd_); }
  PosixFileLock(const PosixFileLock&) = delete;
  PosixFileLock& operator=(const PosixFileLock&) = delete;

 private:
  int fd_;
};

}  // namespace

LockAttempt try_lock_file(const std::string& path) {
  LockAttempt attempt;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    attempt.error = "cannot open " + path + ": " + std::strerror(errno);
    return attempt;
  }
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) {
      attempt.busy = true;
    } else {
      attempt.error = "cannot lock " + path + ": " + std::strerror(code);
    }
    return attempt;
  }
  attempt.lock = std::make_unique<PosixFileLock>(fd);
  return attempt;
}

}  // namespace tovikwap::platform

/*
 * Holds an exclusive flock on a file for as long as its descriptor stays open. try_take opens the
 * file and asks for the lock, and stores the descriptor only on success. So fd_ >= 0 means the
 * lock is held, and closing it in the destructor gives the lock up.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_lock.h"
#include "platform/posix_util.h"

namespace tovikwap::platform {
namespace {

// flock locks belong to the open file description, so the lock also excludes
// another descriptor opened by this same process.
class PosixFileLock final : public FileLock {
 public:
  explicit PosixFileLock(std::string path) : path_(std::move(path)) {}
  ~PosixFileLock() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixFileLock(const PosixFileLock&) = delete;
  PosixFileLock& operator=(const PosixFileLock&) = delete;

  Status try_take() override {
    if (fd_ >= 0) return {};
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return posix_error("cannot open " + path_, errno);
    int result;
    // Only a call that a signal interrupted is repeated; LOCK_NB keeps it from waiting.
    do {
      result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      // Kept before close, which may overwrite errno.
      const int code = errno;
      ::close(fd);
      if (code == EWOULDBLOCK) return Status::failure(path_ + " is locked by another process", Status::Kind::busy);
      return posix_error("cannot lock " + path_, code);
    }
    fd_ = fd;
    return {};
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<FileLock> make_file_lock(const std::string& path) { return std::make_unique<PosixFileLock>(path); }

}  // namespace tovikwap::platform

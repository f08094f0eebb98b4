#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/append_file.h"
#include "platform/posix_util.h"

namespace tovikwap::platform {
namespace {

class PosixAppendFile final : public AppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  ~PosixAppendFile() override { ::close(fd_); }

  Status append(std::string_view bytes) override {
    std::string ended;
    if (line_open_) {
      ended = "\r\n" + std::string(bytes);
      bytes = ended;
    }
    const ssize_t written = write_once(bytes);
    if (written == static_cast<ssize_t>(bytes.size())) {
      line_open_ = false;
      return Status();
    }
    const Status failure =
        written < 0 ? posix_error("", errno) : Status::failure("the disk took only part of the record");
    if (written > 0) line_open_ = write_once("\r\n") != 2;
    return failure;
  }

 private:
  // O_APPEND makes the seek to the end and the write one step, so a record
  // written in one call never mixes with another process's.
  ssize_t write_once(std::string_view bytes) {
    ssize_t written;
    do {
      written = ::write(fd_, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    return written;
  }

  int fd_;
  bool line_open_ = false;
};

}  // namespace

Result<std::unique_ptr<AppendFile>> open_append_file(const std::string& path, Durability durability) {
  // O_DSYNC: each write returns once its data is on the disk.
  const int sync = durability == Durability::on_disk ? O_DSYNC : 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | sync, 0644);
  if (fd < 0) return posix_error("", errno);
  return std::make_unique<PosixAppendFile>(fd);
}

}  // namespace tovikwap::platform

/*
 * Reads and checks files through POSIX calls, adding to the portable operations those that depend
 * on the system. read_file opens first and then judges the open descriptor, so the file checked is
 * the one read. One shared instance, made on first use, serves the whole program.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/filesystem_portable.h"
#include "platform/posix_util.h"

namespace tovikwap::platform {
namespace {

class PosixFileSystem final : public PortableFileSystem {
 public:
  bool is_regular_file(const std::filesystem::path& path) override {
    struct stat info;
    // stat follows links, so a link to a regular file counts and a dangling one does not.
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  }

  std::string full_path(const std::string& path) override {
    // For example, "/a/./b/../c" becomes "/a/c".
    return std::filesystem::path(path).lexically_normal().string();
  }

  // Chromium opens the file as stat() found it.
  Status browser_can_open(const std::string&) override { return Status(); }

  // The qualifier matters: the bare name would find this member and call itself without end.
  std::string program_folder() override { return platform::program_folder(); }

  Result<std::optional<std::string>> read_file(const std::filesystem::path& file) override {
    const std::string path = utf8_string(file);
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a pipe, which fstat
    // then rejects.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ENOENT) return std::optional<std::string>();
      return posix_error("cannot open " + path, errno);
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return Status::failure(path + " is not a regular file");
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int code = errno;
        ::close(fd);
        return posix_error("cannot read " + path, code);
      }
      if (n == 0) break;
      bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(bytes));
  }
};

}  // namespace

FileSystem& system_filesystem() {
  static PosixFileSystem files;
  return files;
}

}  // namespace tovikwap::platform

/*
 * Carries out the Disk interface on the real file system, through std::filesystem and the standard
 * streams. Failures come back as a Status or Result with the system's reason: the filesystem calls
 * use their error_code forms and pass through status_of(), while read() and write() clear errno
 * first and take the reason from it in stream_failure(). Stamps, hashes and locks are handed to
 * the functions of file_digest.h and file_lock.h. The object keeps no state, so one instance
 * serves the whole program.
 */
#include "platform/disk.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/file_digest.h"

namespace tovikwap::platform {
namespace {

namespace fs = std::filesystem;

// Ok, or the failure with the system's reason.
Status status_of(const std::error_code& error) { return error ? Status::failure(error.message()) : Status(); }

// The streams tell only that they failed; the C library behind them leaves
// the reason in errno.
Status stream_failure() {
  // Must be called before anything else can change errno. The caller set it to 0 beforehand, so a
  // 0 here means no reason was recorded and the general text is used.
  const int code = errno;
  return Status::failure(code != 0 ? std::generic_category().message(code) : "input/output error");
}

class RealDisk final : public Disk {
 public:
  Result<std::string> read(const fs::path& path) override {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return stream_failure();
    std::stringstream text;
    // For an empty file this inserts nothing and sets failbit on the string stream, but str()
    // still returns the empty content, so the result is a success.
    text << in.rdbuf();
    return text.str();
  }

  Status write(const fs::path& path, std::string_view content) override {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Buffered bytes may reach the system only on close, so a full disk can show up as late as
    // here. Checking the stream afterwards covers opening, writing and closing at once.
    out.close();
    return out ? Status() : stream_failure();
  }

  Status make_folders(const fs::path& folder) override {
    std::error_code error;
    fs::create_directories(folder, error);
    return status_of(error);
  }

  Status make_executable(const fs::path& path) override {
    std::error_code error;
    // Replaces the whole mode with 0755, so write permission that group or others had is taken
    // away.
    fs::permissions(path,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    error);
    return status_of(error);
  }

  Status rename(const fs::path& from, const fs::path& to) override {
    std::error_code error;
    fs::rename(from, to, error);
    return status_of(error);
  }

  Status remove(const fs::path& path) override {
    std::error_code error;
    // A path that does not exist makes fs::remove return false without setting an error, which is
    // why it counts as ok.
    fs::remove(path, error);
    return status_of(error);
  }

  Status remove_all(const fs::path& path) override {
    std::error_code error;
    fs::remove_all(path, error);
    return status_of(error);
  }

  Result<std::vector<fs::path>> list(const fs::path& folder) override {
    std::vector<fs::path> entries;
    std::error_code error;
    // The error is tested before the iterator is used, because both opening the folder and
    // stepping on can fail. Entries come in no particular order, and a failure halfway drops those
    // already gathered.
    for (fs::directory_iterator item(folder, error), end; !error && item != end; item.increment(error)) {
      entries.push_back(item->path());
    }
    if (error) return status_of(error);
    return entries;
  }

  Result<fs::path> canonical(const fs::path& path) override {
    std::error_code error;
    fs::path real = fs::canonical(path, error);
    if (error) return status_of(error);
    return real;
  }

  bool is_file(const fs::path& path) override {
    std::error_code error;
    // On an error the call returns false, so a path that cannot be examined is no file.
    return fs::is_regular_file(path, error);
  }

  Result<FileFacts> facts(const fs::path& path) override {
    FileFacts facts;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || !fs::exists(status)) return facts;
    facts.exists = true;
    facts.regular = fs::is_regular_file(status);
    // Only a regular file has its size read; a link or folder keeps 0. If the read fails, the
    // value stored in size is an error marker, and the return below keeps it from the caller.
    if (facts.regular) facts.size = fs::file_size(path, error);
    if (error) return status_of(error);
    return facts;
  }

  std::string stamp(const fs::path& path) override { return file_stamp(path); }

  Result<std::string> sha256(const fs::path& path) override { return file_sha256_hex(path); }

  std::unique_ptr<FileLock> lock(const fs::path& path) override {
    // Paths inside the program are UTF-8 text.
    const std::u8string text = path.u8string();
    // u8string() holds char8_t, which does not convert to std::string, so the bytes are copied one
    // by one, unchanged.
    return make_file_lock(std::string(text.begin(), text.end()));
  }
};

}  // namespace

Disk& system_disk() {
  // Made on the first call, which the language keeps safe between threads, and shared by all
  // callers.
  static RealDisk disk;
  return disk;
}

}  // namespace tovikwap::platform

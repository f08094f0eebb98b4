/*
 * Carries out file operations through std::filesystem and streams, and hands appending, digests
 * and locks to their own modules. Calls that report through an error code go through attempt,
 * which turns the code into a Status. Writing goes through a stream, whose failure reason is taken
 * from errno. No object state is kept, so the calls need no order among themselves.
 */
#include "platform/filesystem_portable.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "platform/file_digest.h"

namespace tovikwap::platform {
namespace {

namespace fs = std::filesystem;

// Ok, or the failure with the system's reason.
Status status_of(const std::error_code& error) { return error ? Status::failure(error.message()) : Status(); }

// An operation that reports through the error code it is given.
template <typename Operation>
Status attempt(const Operation& operation) {
  std::error_code error;
  operation(error);
  return status_of(error);
}

// The streams tell only that they failed; the C library behind them leaves
// the reason in errno.
Status stream_failure() {
  // Zero means that no reason was left behind, so a general text stands in for it.
  const int code = errno;
  return Status::failure(code != 0 ? std::generic_category().message(code) : "input/output error");
}

}  // namespace

Result<std::unique_ptr<AppendFile>> PortableFileSystem::open_append(const fs::path& path, Durability durability) {
  return open_append_file(utf8_string(path), durability);
}

Status PortableFileSystem::write(const fs::path& path, std::string_view content) {
  // Cleared first, so that a failure here is not reported with the reason of some earlier call.
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes what is still buffered, so a full disk may show only here; the stream has to
  // be tested after it.
  out.close();
  return out ? Status() : stream_failure();
}

Status PortableFileSystem::make_folders(const fs::path& folder) {
  return attempt([&](std::error_code& error) { fs::create_directories(folder, error); });
}

Status PortableFileSystem::make_executable(const fs::path& path) {
  // Mode 0755.
  constexpr fs::perms everyone_runs = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec;
  return attempt([&](std::error_code& error) { fs::permissions(path, everyone_runs, error); });
}

Status PortableFileSystem::rename(const fs::path& from, const fs::path& to) {
  return attempt([&](std::error_code& error) { fs::rename(from, to, error); });
}

Status PortableFileSystem::remove(const fs::path& path) {
  // A missing path sets no error; the false that fs::remove returns then is dropped, which makes
  // it ok.
  return attempt([&](std::error_code& error) { fs::remove(path, error); });
}

Status PortableFileSystem::remove_all(const fs::path& path) {
  return attempt([&](std::error_code& error) { fs::remove_all(path, error); });
}

Result<std::vector<fs::path>> PortableFileSystem::list(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code error;
  // Opening and each step report into the same error, and a failed step ends the loop. Without the
  // test after it, a partial list would pass for the whole folder.
  for (fs::directory_iterator item(folder, error), end; !error && item != end; item.increment(error)) {
    entries.push_back(item->path());
  }
  if (error) return status_of(error);
  return entries;
}

Result<fs::path> PortableFileSystem::canonical(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::canonical(path, error);
  if (error) return status_of(error);
  return real;
}

Result<FileFacts> PortableFileSystem::facts_not_following_links(const fs::path& path) {
  FileFacts facts;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || !fs::exists(status)) return facts;
  facts.exists = true;
  facts.regular = fs::is_regular_file(status);
  // error is still clear here, so the test below sees only a failure of file_size. Folders and
  // links keep size 0.
  if (facts.regular) facts.size = fs::file_size(path, error);
  if (error) return status_of(error);
  return facts;
}

std::string PortableFileSystem::stamp(const fs::path& path) { return file_stamp(path); }

Result<std::string> PortableFileSystem::sha256(const fs::path& path) { return file_sha256_hex(path); }

std::unique_ptr<FileLock> PortableFileSystem::lock(const fs::path& path) { return make_file_lock(utf8_string(path)); }

}  // namespace tovikwap::platform

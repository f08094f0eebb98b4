#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "platform/append_file.h"
#include "platform/file_lock.h"

namespace tovikwap::platform {

// Paths inside the program are UTF-8 text; std::filesystem would read a
// plain std::string in the ANSI code page on Windows.
inline std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_string(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// What a look at a path, not following a link, found.
struct FileFacts {
  bool exists = false;
  bool regular = false;  // a file, not a link or folder
  std::uintmax_t size = 0;
};

// The files of the machine: the layers above the platform reach the files a
// job sends, errors.log, the journal, locators.json and the driver cache
// through this alone, so that each caller names the file system it works
// on. read_file names the path in its failures; the other operations'
// failures give the system's reason alone, for the caller to put after what
// it tried.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // --- The files the browser is given -------------------------------------

  // True when the path names an existing regular file, or a link to one: not
  // a directory, a pipe or a device, whose contents the browser could not
  // upload. Paths of any length.
  virtual bool is_regular_file(const std::filesystem::path& path) = 0;
  // The absolute path in the system's own full form, as the browser's file
  // input takes it. Windows: its full-path rules (a path rooted without a
  // drive gets the current drive, "." and ".." are resolved, forward slashes
  // become backslashes, an extended-length prefix is dropped). POSIX: ".",
  // ".." and doubled slashes resolved by the text alone.
  virtual std::string full_path(const std::string& path) = 0;
  // Whether the browser's file input can open the file at this full path (an
  // answer of full_path); a failure says why not. Windows: Chrome does not
  // declare itself long-path aware and opens a file by the path it is given,
  // so it opens no path longer than 259 UTF-16 characters (MAX_PATH with the
  // terminating null), whatever the system's long-path setting. POSIX: every
  // path that is_regular_file reaches.
  virtual Status browser_can_open(const std::string& full_path) = 0;
  // The folder of the program's own executable; empty when the system does
  // not tell it.
  virtual std::string program_folder() = 0;

  // --- Reading and writing -------------------------------------------------

  // The whole file; nullopt when nothing is at the path, a failure when
  // something is there that cannot be read as a file.
  virtual Result<std::optional<std::string>> read_file(const std::filesystem::path& path) = 0;
  // The file opened for appending, created when missing (see append_file.h).
  virtual Result<std::unique_ptr<AppendFile>> open_append(const std::filesystem::path& path,
                                                          Durability durability = Durability::cached) = 0;
  // Creates or replaces the file; a failure when it was not written whole.
  virtual Status write(const std::filesystem::path& path, std::string_view content) = 0;
  virtual Status make_folders(const std::filesystem::path& folder) = 0;
  // Only the owner may change it; everyone may run it (no-op on Windows).
  virtual Status make_executable(const std::filesystem::path& path) = 0;
  // Replaces whatever is at `to`.
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // A file or an empty folder; ok when there is nothing at the path.
  virtual Status remove(const std::filesystem::path& path) = 0;
  // With all it holds; ok when there is nothing at the path.
  virtual Status remove_all(const std::filesystem::path& path) = 0;

  // --- Looking at files ----------------------------------------------------

  // The entries of the folder.
  virtual Result<std::vector<std::filesystem::path>> list(const std::filesystem::path& folder) = 0;
  // The absolute path with every link followed and no "." or "..".
  virtual Result<std::filesystem::path> canonical(const std::filesystem::path& path) = 0;
  // What is at the path itself: a link is not followed, unlike
  // is_regular_file. A path that cannot be looked at counts as absent; a
  // failure when a file is there but its size cannot be read.
  virtual Result<FileFacts> facts_not_following_links(const std::filesystem::path& path) = 0;
  // See file_digest.h: empty when the file cannot be stamped.
  virtual std::string stamp(const std::filesystem::path& path) = 0;
  virtual Result<std::string> sha256(const std::filesystem::path& path) = 0;
  // The lock on the file that every process of the machine shares
  // (file_lock.h); taking it makes the file.
  virtual std::unique_ptr<FileLock> lock(const std::filesystem::path& path) = 0;
};

// The file system of this machine.
FileSystem& system_filesystem();

}  // namespace tovikwap::platform

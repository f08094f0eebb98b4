#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/append_file.h"
#include "platform/status.h"

namespace tovikwap::platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // True when the path names an existing regular file: not a directory, a
  // pipe or a device, whose contents the browser could not upload. Paths of
  // any length.
  virtual bool is_regular_file(const std::string& path) = 0;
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
  // The bytes of a small file; nullopt when nothing is at the path, a
  // failure when something is there that cannot be read as a file.
  virtual Result<std::optional<std::string>> read_file(const std::string& path) = 0;
  // The file opened for appending, created when missing (see append_file.h).
  virtual Result<std::unique_ptr<AppendFile>> open_append(const std::string& path,
                                                          Durability durability = Durability::cached) = 0;
};

FileSystem& system_filesystem();

}  // namespace tovikwap::platform

#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/filesystem.h"

namespace tovikwap::testing {

// A file system in memory with folders and files, no links, for tests on
// every platform. Like a real one, it writes only into folders that exist,
// renames a file over another, refuses to remove a folder that holds
// something, and changes a file's stamp whenever the file is written, moved
// or made executable; it renames no folders, which the driver manager never
// does. A path is kept as written but for "." and doubled separators: ".."
// names a folder of its own, so that a path the program should have brought
// to its full form first (full_path) is not found by chance. The digest is
// the real SHA-256 of the content. Locks exclude each other here; a test can
// also hold a lock for another process and make any operation fail on a
// given path.
class FakeFileSystem final : public platform::FileSystem {
 public:
  using Path = std::filesystem::path;
  enum class Operation { read, open_append, write, make_folders, make_executable, rename, facts, sha256, lock };

  // `operation` on `path`, or on anything below it, fails from now on with
  // `reason` as the system's.
  void fail(Operation operation, const std::filesystem::path& path, std::string reason);
  // Another process holds the lock on `path`.
  void hold_elsewhere(const std::filesystem::path& path) { held_elsewhere_.insert(key(path)); }
  // No more failures, and no other process holds a lock.
  void heal();

  // A file with this content, in the folders it names, made when missing.
  void put(const std::filesystem::path& file, const std::string& content = "");
  // Empty files.
  void put_files(const std::set<std::string>& files);
  // Changes the stamp only, as copying a file back or touching it does.
  void touch(const std::filesystem::path& path);
  std::optional<std::string> content(const std::filesystem::path& path) const;
  bool executable(const std::filesystem::path& path) const;
  // Every file and folder below `folder` by its path relative to it ('/'
  // separated): a file's content, or "/" for a folder.
  std::map<std::string, std::string> tree(const std::filesystem::path& folder) const;
  // How often the digest of each path was computed.
  const std::map<std::string, int>& digests() const { return digests_; }

  // The full form of each path typed in it; any other path is full as it is.
  std::map<std::string, std::string> full_forms;
  // The full paths the browser cannot open, with the reason.
  std::map<std::string, std::string> beyond_browser;
  std::string folder = "/opt/tovikwap";

  bool is_regular_file(const Path& path) override;
  std::string full_path(const std::string& path) override;
  Status browser_can_open(const std::string& full_path) override;
  std::string program_folder() override { return folder; }
  Result<std::optional<std::string>> read_file(const Path& path) override;
  Result<std::unique_ptr<platform::AppendFile>> open_append(const Path& path, platform::Durability durability) override;
  Status write(const Path& path, std::string_view content) override;
  Status make_folders(const Path& folder) override;
  Status make_executable(const Path& path) override;
  Status rename(const Path& from, const Path& to) override;
  Status remove(const Path& path) override;
  Status remove_all(const Path& path) override;
  Result<std::vector<Path>> list(const Path& folder) override;
  Result<Path> canonical(const Path& path) override;
  Result<platform::FileFacts> facts_not_following_links(const Path& path) override;
  std::string stamp(const Path& path) override;
  Result<std::string> sha256(const Path& path) override;
  std::unique_ptr<platform::FileLock> lock(const Path& path) override;

  // The form every path is kept in: '/' separated, no "." or trailing '/'.
  static std::string key(const std::filesystem::path& path);

 private:
  class Appending;
  class Lock;

  struct Node {
    bool folder = false;
    std::string content;
    bool executable = false;
    std::uint64_t change = 0;  // the stamp
  };

  Status injected(Operation operation, const std::string& path) const;
  const Node* find(const std::string& path) const;
  bool is_folder(const std::string& path) const;
  // The paths below `path`, not `path` itself.
  std::vector<std::string> below(const std::string& path) const;
  Status write_file(const std::string& path, std::string content);

  std::map<std::string, Node> nodes_;
  std::map<std::pair<Operation, std::string>, std::string> failures_;
  std::set<std::string> held_elsewhere_;
  std::set<std::string> held_;
  std::map<std::string, int> digests_;
  std::uint64_t changes_ = 0;
};

}  // namespace tovikwap::testing

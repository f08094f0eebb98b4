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

#include "platform/disk.h"

namespace tovikwap::drivers::testing {

// A disk in memory with folders and files, no links, for tests on every
// platform. Like a real one, it writes only into folders that exist, renames
// a file over another, refuses to remove a folder that holds something, and
// changes a file's stamp whenever the file is written, moved or made
// executable; it renames no folders, which the manager never does. The
// digest is the real SHA-256 of the content. Locks exclude each other on this
// disk; a test can also hold a lock for another process and make any
// operation fail on a given path.
class FakeDisk final : public platform::Disk {
 public:
  enum class Operation { write, make_folders, make_executable, rename, facts, sha256, lock };

  // `operation` on `path`, or on anything below it, fails from now on with
  // `reason` as the system's.
  void fail(Operation operation, const std::filesystem::path& path, std::string reason);
  // Another process holds the lock on `path`.
  void hold_elsewhere(const std::filesystem::path& path) { held_elsewhere_.insert(key(path)); }
  // No more failures, and no other process holds a lock.
  void heal();

  // Changes the stamp only, as copying a file back or touching it does.
  void touch(const std::filesystem::path& path);
  std::optional<std::string> content(const std::filesystem::path& path) const;
  bool executable(const std::filesystem::path& path) const;
  // Every file and folder below `folder` by its path relative to it ('/'
  // separated): a file's content, or "/" for a folder.
  std::map<std::string, std::string> tree(const std::filesystem::path& folder) const;
  // How often the digest of each path was computed.
  const std::map<std::string, int>& digests() const { return digests_; }

  platform::Result<std::string> read(const std::filesystem::path& path) override;
  platform::Status write(const std::filesystem::path& path, std::string_view content) override;
  platform::Status make_folders(const std::filesystem::path& folder) override;
  platform::Status make_executable(const std::filesystem::path& path) override;
  platform::Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  platform::Status remove(const std::filesystem::path& path) override;
  platform::Status remove_all(const std::filesystem::path& path) override;
  platform::Result<std::vector<std::filesystem::path>> list(const std::filesystem::path& folder) override;
  platform::Result<std::filesystem::path> canonical(const std::filesystem::path& path) override;
  bool is_file(const std::filesystem::path& path) override;
  platform::Result<platform::FileFacts> facts(const std::filesystem::path& path) override;
  std::string stamp(const std::filesystem::path& path) override;
  platform::Result<std::string> sha256(const std::filesystem::path& path) override;
  std::unique_ptr<platform::FileLock> lock(const std::filesystem::path& path) override;

  // The form every path is kept in: normal, '/' separated, no trailing '/'.
  static std::string key(const std::filesystem::path& path);

 private:
  class Lock;

  struct Node {
    bool folder = false;
    std::string content;
    bool executable = false;
    std::uint64_t change = 0;  // the stamp
  };

  platform::Status injected(Operation operation, const std::string& path) const;
  const Node* find(const std::string& path) const;
  bool is_folder(const std::string& path) const;
  // The paths below `path`, not `path` itself.
  std::vector<std::string> below(const std::string& path) const;
  platform::Status write_file(const std::string& path, std::string content);

  std::map<std::string, Node> nodes_;
  std::map<std::pair<Operation, std::string>, std::string> failures_;
  std::set<std::string> held_elsewhere_;
  std::set<std::string> held_;
  std::map<std::string, int> digests_;
  std::uint64_t changes_ = 0;
};

}  // namespace tovikwap::drivers::testing

/*
 * Keeps a whole disk in one sorted map from normalized path to node, where a folder is a node of
 * its own and its contents are found by their common path prefix. Public operations first turn
 * their path into that key; those that a test can make fail then ask injected() before they change
 * anything. One counter, raised with each change to a file, supplies the stamps. Locks work on the
 * disk's own sets through a reference, so the disk must outlive them.
 */
#include "fake_disk.h"

#include "drivers/paths.h"
#include "platform/file_digest.h"

namespace tovikwap::drivers::testing {

namespace fs = std::filesystem;
using platform::Result;
using platform::Status;

namespace {

// The system's words for what went wrong.
const char* const no_such_file = "No such file or directory";
const char* const not_a_folder = "Not a directory";
const char* const a_folder = "Is a directory";
const char* const not_empty = "Directory not empty";

// The parent of a root is the root itself, so a climb with this function has to stop by is_root().
std::string parent_of(const std::string& path) { return FakeDisk::key(utf8_path(path).parent_path()); }

// True for the empty path as well, which is where climbing from a relative path ends.
bool is_root(const std::string& path) {
  const fs::path as_path = utf8_path(path);
  return as_path == as_path.root_path();
}

}  // namespace

// A lock is an entry in the disk's held_ set, made by try_take() and dropped by the destructor;
// the lock file itself stays on the disk.
class FakeDisk::Lock final : public platform::FileLock {
 public:
  Lock(FakeDisk& disk, std::string path) : disk_(disk), path_(std::move(path)) {}
  ~Lock() override {
    // A lock that was never taken must not erase the entry of the one that holds the path.
    if (taken_) disk_.held_.erase(path_);
  }

  Status try_take() override {
    // Without this a second call would find the lock's own entry and report it as busy.
    if (taken_) return {};
    if (Status failed = disk_.injected(Operation::lock, path_); !failed.ok()) return failed;
    if (!disk_.find(path_)) {
      // Goes past write(), so a failure set for Operation::write does not hit the lock file; its
      // folder must still exist.
      if (Status made = disk_.write_file(path_, ""); !made.ok()) return made;
    }
    if (disk_.held_elsewhere_.count(path_) > 0 || disk_.held_.count(path_) > 0) {
      // The kind busy lets a caller tell a held lock from one that could not be opened.
      return Status::failure(path_ + " is locked by another process", Status::Kind::busy);
    }
    disk_.held_.insert(path_);
    taken_ = true;
    return {};
  }

 private:
  FakeDisk& disk_;
  std::string path_;
  bool taken_ = false;
};

std::string FakeDisk::key(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  // A trailing separator leaves an empty file name: "/a/b/" becomes "/a/b", while the root keeps
  // its slash.
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  const std::u8string text = normal.generic_u8string();
  return std::string(text.begin(), text.end());
}

void FakeDisk::fail(Operation operation, const fs::path& path, std::string reason) {
  failures_[{operation, key(path)}] = std::move(reason);
}

void FakeDisk::touch(const fs::path& path) {
  // An unknown path is ignored; nodes_[...] would create a file here.
  if (const auto node = nodes_.find(key(path)); node != nodes_.end()) node->second.change = ++changes_;
}

std::optional<std::string> FakeDisk::content(const fs::path& path) const {
  const Node* node = find(key(path));
  if (!node || node->folder) return std::nullopt;
  return node->content;
}

bool FakeDisk::executable(const fs::path& path) const {
  const Node* node = find(key(path));
  return node && !node->folder && node->executable;
}

std::map<std::string, std::string> FakeDisk::tree(const fs::path& folder) const {
  const std::string top = key(folder);
  std::map<std::string, std::string> items;
  for (const std::string& path : below(top)) {
    const Node& node = nodes_.at(path);
    // Cuts off the folder and the separator: below "/cache", "/cache/1/x" loses 7 characters and
    // becomes "1/x". The root already ends in the separator, so nothing extra is cut.
    items[path.substr(top.size() + (top.back() == '/' ? 0 : 1))] = node.folder ? "/" : node.content;
  }
  return items;
}

void FakeDisk::heal() {
  failures_.clear();
  // Locks taken through this disk, in held_, remain held.
  held_elsewhere_.clear();
}

Status FakeDisk::injected(Operation operation, const std::string& path) const {
  // Looks at the path and then at each folder above it, the root included, so a failure set on
  // "/cache" also hits "/cache/1/x"; the nearest one supplies the reason.
  for (std::string at = path;; at = parent_of(at)) {
    const auto found = failures_.find({operation, at});
    if (found != failures_.end()) return Status::failure(found->second);
    if (is_root(at)) return Status();
  }
}

const FakeDisk::Node* FakeDisk::find(const std::string& path) const {
  const auto found = nodes_.find(path);
  // The pointer stays valid while other nodes come and go, but not once this node is erased.
  return found == nodes_.end() ? nullptr : &found->second;
}

bool FakeDisk::is_folder(const std::string& path) const {
  const Node* node = find(path);
  // The root has no node, yet counts as an existing folder even on an empty disk.
  return is_root(path) || (node && node->folder);
}

std::vector<std::string> FakeDisk::below(const std::string& path) const {
  // The added slash keeps "/cache2" from counting as below "/cache".
  const std::string prefix = path.back() == '/' ? path : path + "/";
  std::vector<std::string> paths;
  // In a sorted map all keys with the same prefix stand together, so the walk can stop at the
  // first that lacks it. Callers get copies and may erase nodes while going through them.
  for (auto item = nodes_.lower_bound(prefix); item != nodes_.end() && item->first.rfind(prefix, 0) == 0; ++item) {
    paths.push_back(item->first);
  }
  return paths;
}

Status FakeDisk::write_file(const std::string& path, std::string content) {
  // Checked before nodes_[path], which creates the node and would leave an empty file behind a
  // failed write.
  if (!is_folder(parent_of(path))) return Status::failure(no_such_file);
  // A new node starts as a plain file; an existing one keeps its executable flag when overwritten.
  Node& node = nodes_[path];
  if (node.folder) return Status::failure(a_folder);
  node.content = std::move(content);
  node.change = ++changes_;
  return Status();
}

Result<std::string> FakeDisk::read(const fs::path& path) {
  const std::string file = key(path);
  const Node* node = find(file);
  if (!node) return Status::failure(no_such_file);
  if (node->folder) return Status::failure(a_folder);
  return node->content;
}

Status FakeDisk::write(const fs::path& path, std::string_view content) {
  const std::string file = key(path);
  if (Status failed = injected(Operation::write, file); !failed.ok()) return failed;
  return write_file(file, std::string(content));
}

Status FakeDisk::make_folders(const fs::path& folder) {
  const std::string path = key(folder);
  if (Status failed = injected(Operation::make_folders, path); !failed.ok()) return failed;
  if (is_folder(path)) return Status();
  // Something is there and it is not a folder, so it is a file in the way.
  if (find(path)) return Status::failure(not_a_folder);
  // Makes the upper folders first: for "/a/b/c" on an empty disk, "/a", then "/a/b". The recursion
  // ends at an existing folder, at the latest the root.
  if (Status parent = make_folders(utf8_path(parent_of(path))); !parent.ok()) return parent;
  nodes_[path].folder = true;
  return Status();
}

Status FakeDisk::make_executable(const fs::path& path) {
  const std::string file = key(path);
  if (Status failed = injected(Operation::make_executable, file); !failed.ok()) return failed;
  const auto node = nodes_.find(file);
  if (node == nodes_.end()) return Status::failure(no_such_file);
  node->second.executable = true;
  node->second.change = ++changes_;
  return Status();
}

Status FakeDisk::rename(const fs::path& from, const fs::path& to) {
  const std::string source = key(from);
  const std::string target = key(to);
  // Either end can be set to fail, and both are checked before anything moves.
  if (Status failed = injected(Operation::rename, source); !failed.ok()) return failed;
  if (Status failed = injected(Operation::rename, target); !failed.ok()) return failed;
  const Node* moving = find(source);
  if (!moving || !is_folder(parent_of(target))) return Status::failure(no_such_file);
  if (moving->folder || is_folder(target)) return Status::failure(a_folder);
  // A copy, since erasing the source destroys what `moving` points to. Erasing before the
  // insertion also lets a file renamed to its own path survive.
  Node node = *moving;
  node.change = ++changes_;
  nodes_.erase(source);
  nodes_[target] = std::move(node);
  return Status();
}

Status FakeDisk::remove(const fs::path& path) {
  const std::string item = key(path);
  // Removing what is not there counts as success.
  if (!find(item)) return Status();
  if (!below(item).empty()) return Status::failure(not_empty);
  nodes_.erase(item);
  return Status();
}

Status FakeDisk::remove_all(const fs::path& path) {
  const std::string item = key(path);
  for (const std::string& inside : below(item)) nodes_.erase(inside);
  nodes_.erase(item);
  return Status();
}

Result<std::vector<fs::path>> FakeDisk::list(const fs::path& folder) {
  const std::string path = key(folder);
  if (!is_folder(path)) return Status::failure(find(path) ? not_a_folder : no_such_file);
  std::vector<fs::path> entries;
  for (const std::string& item : below(path)) {
    // below() goes down all levels, so deeper items are left out here.
    if (parent_of(item) == path) entries.push_back(utf8_path(item));
  }
  return entries;
}

Result<fs::path> FakeDisk::canonical(const fs::path& path) {
  const std::string item = key(path);
  // With no links the key is already the canonical form; what remains to check is that the path is
  // absolute and exists.
  if (!utf8_path(item).is_absolute() || !(find(item) || is_root(item))) return Status::failure(no_such_file);
  return utf8_path(item);
}

bool FakeDisk::is_file(const fs::path& path) {
  const Node* node = find(key(path));
  return node && !node->folder;
}

Result<platform::FileFacts> FakeDisk::facts(const fs::path& path) {
  const std::string item = key(path);
  if (Status failed = injected(Operation::facts, item); !failed.ok()) return failed;
  const Node* node = find(item);
  // A missing item is a successful answer with default facts, not a failure.
  if (!node) return platform::FileFacts{};
  return platform::FileFacts{.exists = true, .regular = !node->folder, .size = node->folder ? 0 : node->content.size()};
}

std::string FakeDisk::stamp(const fs::path& path) {
  const Node* node = find(key(path));
  // The counter only grows, so a file rewritten with the same content still gets a stamp it has
  // not had before.
  return node ? "change " + std::to_string(node->change) : "";
}

Result<std::string> FakeDisk::sha256(const fs::path& path) {
  const std::string file = key(path);
  if (Status failed = injected(Operation::sha256, file); !failed.ok()) return failed;
  const auto bytes = read(path);
  if (!bytes) return bytes.status();
  // Counted after the read, so failed attempts do not show up in digests().
  ++digests_[file];
  return platform::sha256_hex(*bytes);
}

std::unique_ptr<platform::FileLock> FakeDisk::lock(const fs::path& path) {
  // Takes nothing yet: the lock file and any failure come with try_take().
  return std::make_unique<Lock>(*this, key(path));
}

}  // namespace tovikwap::drivers::testing

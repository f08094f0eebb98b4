/*
 * Keeps a file tree as one sorted map from normalized path to node, where a folder's contents are
 * the keys that share its prefix. Public calls first turn a path into its key, and those that can
 * be made to fail ask injected before they look at or change a node. Changes to files take the
 * next number from one shared counter as the node's stamp. Append files and locks hold a reference
 * to the file system, so it must outlive them.
 */
#include "fake_filesystem.h"

#include <gtest/gtest.h>

#include "platform/file_digest.h"

namespace tovikwap::testing {

namespace fs = std::filesystem;

namespace {

// The system's words for what went wrong.
const char* const no_such_file = "No such file or directory";
const char* const not_a_folder = "Not a directory";
const char* const a_folder = "Is a directory";
const char* const not_empty = "Directory not empty";

// Goes through key so that the result has the same form as the map's keys. The parent of a root is
// that root, and the parent of a one-part relative path is empty.
std::string parent_of(const std::string& path) { return FakeFileSystem::key(platform::utf8_path(path).parent_path()); }

// An empty path counts as a root too, since its root path is also empty. This ends the climb for
// relative paths as well.
bool is_root(const std::string& path) {
  const fs::path as_path = platform::utf8_path(path);
  return as_path == as_path.root_path();
}

}  // namespace

class FakeFileSystem::Appending final : public platform::AppendFile {
 public:
  Appending(FakeFileSystem& files, std::string path) : files_(files), path_(std::move(path)) {}

  Status append(std::string_view bytes) override {
    // The node is looked up at each append and not kept, since a rename or removal may erase it in
    // between. If it is gone, the append starts a new file at the same path.
    Node& node = files_.nodes_[path_];
    node.content.append(bytes);
    node.change = ++files_.changes_;
    return Status();
  }

 private:
  FakeFileSystem& files_;
  std::string path_;
};

// A lock on one path, whose state lives in the file system's held_ set so that several Lock
// objects see each other. Only the object that took the lock releases it; destroying one that was
// refused leaves the holder's lock in place.
class FakeFileSystem::Lock final : public platform::FileLock {
 public:
  Lock(FakeFileSystem& files, std::string path) : files_(files), path_(std::move(path)) {}
  ~Lock() override {
    if (taken_) files_.held_.erase(path_);
  }

  Status try_take() override {
    // Taking a lock already held by this object succeeds again without another look at the sets.
    if (taken_) return {};
    if (Status failed = files_.injected(Operation::lock, path_); !failed.ok()) return failed;
    // The lock file is made when missing, so its folder must exist. It remains after the lock is
    // released.
    if (!files_.find(path_)) {
      if (Status made = files_.write_file(path_, ""); !made.ok()) return made;
    }
    // Kind::busy lets a caller tell a lock held by someone else from a failure to lock at all.
    if (files_.held_elsewhere_.count(path_) > 0 || files_.held_.count(path_) > 0) {
      return Status::failure(path_ + " is locked by another process", Status::Kind::busy);
    }
    files_.held_.insert(path_);
    taken_ = true;
    return {};
  }

 private:
  FakeFileSystem& files_;
  std::string path_;
  bool taken_ = false;
};

// Rebuilds the path part by part: "/a//./b/" becomes "/a/b", because the trailing slash yields an
// empty part. ".." is kept as an ordinary name.
std::string FakeFileSystem::key(const fs::path& path) {
  fs::path kept = path.root_path();
  for (const fs::path& part : path.relative_path()) {
    if (!part.empty() && part != ".") kept /= part;
  }
  const std::u8string text = kept.generic_u8string();
  return std::string(text.begin(), text.end());
}

// Writes through write_file, so a failure set for Operation::write does not stop a test from
// placing files, while one set for make_folders does. Problems are reported as test failures,
// since nothing is returned.
void FakeFileSystem::put(const fs::path& file, const std::string& content) {
  const std::string path = key(file);
  if (const Status made = make_folders(platform::utf8_path(parent_of(path))); !made.ok()) {
    ADD_FAILURE() << "cannot put " << path << ": " << made.message();
  }
  if (const Status written = write_file(path, content); !written.ok()) {
    ADD_FAILURE() << "cannot put " << path << ": " << written.message();
  }
}

void FakeFileSystem::put_files(const std::set<std::string>& files) {
  for (const std::string& file : files) put(platform::utf8_path(file));
}

void FakeFileSystem::fail(Operation operation, const fs::path& path, std::string reason) {
  failures_[{operation, key(path)}] = std::move(reason);
}

void FakeFileSystem::touch(const fs::path& path) {
  // A missing path is left alone and uses up no change number.
  if (const auto node = nodes_.find(key(path)); node != nodes_.end()) node->second.change = ++changes_;
}

std::optional<std::string> FakeFileSystem::content(const fs::path& path) const {
  const Node* node = find(key(path));
  if (!node || node->folder) return std::nullopt;
  return node->content;
}

bool FakeFileSystem::executable(const fs::path& path) const {
  const Node* node = find(key(path));
  return node && !node->folder && node->executable;
}

std::map<std::string, std::string> FakeFileSystem::tree(const fs::path& folder) const {
  const std::string top = key(folder);
  std::map<std::string, std::string> items;
  for (const std::string& path : below(top)) {
    const Node& node = nodes_.at(path);
    // Cuts off the folder and its separator: below "/a", "/a/b" becomes "b". A root already ends
    // in '/', so nothing more is skipped there.
    items[path.substr(top.size() + (top.back() == '/' ? 0 : 1))] = node.folder ? "/" : node.content;
  }
  return items;
}

// held_ is kept, because those locks belong to live Lock objects that release them.
void FakeFileSystem::heal() {
  failures_.clear();
  held_elsewhere_.clear();
}

Status FakeFileSystem::injected(Operation operation, const std::string& path) const {
  // Climbs from the path to its root, so a failure set on "/a" also hits "/a/b/c". The nearest
  // entry gives the reason, and the root itself is still checked before the loop ends.
  for (std::string at = path;; at = parent_of(at)) {
    const auto found = failures_.find({operation, at});
    if (found != failures_.end()) return Status::failure(found->second);
    if (is_root(at)) return Status();
  }
}

const FakeFileSystem::Node* FakeFileSystem::find(const std::string& path) const {
  const auto found = nodes_.find(path);
  return found == nodes_.end() ? nullptr : &found->second;
}

// A root is a folder without needing a node, so an empty file system can be written to.
bool FakeFileSystem::is_folder(const std::string& path) const {
  const Node* node = find(path);
  return is_root(path) || (node && node->folder);
}

// The added '/' keeps "/ab" out of what is below "/a". Keys with one prefix are neighbours in the
// sorted map, so the scan stops at the first that lacks it. The path must not be empty. The result
// holds copies, which lets remove_all erase nodes while it walks the list.
std::vector<std::string> FakeFileSystem::below(const std::string& path) const {
  const std::string prefix = path.back() == '/' ? path : path + "/";
  std::vector<std::string> paths;
  for (auto item = nodes_.lower_bound(prefix); item != nodes_.end() && item->first.rfind(prefix, 0) == 0; ++item) {
    paths.push_back(item->first);
  }
  return paths;
}

Status FakeFileSystem::write_file(const std::string& path, std::string content) {
  if (!is_folder(parent_of(path))) return Status::failure(no_such_file);
  // Makes the node when it is missing. A new node is a plain file, so the next check refuses only
  // a folder that was already there. Rewriting a file keeps its executable flag.
  Node& node = nodes_[path];
  if (node.folder) return Status::failure(a_folder);
  node.content = std::move(content);
  node.change = ++changes_;
  return Status();
}

bool FakeFileSystem::is_regular_file(const fs::path& path) {
  const Node* node = find(key(path));
  return node && !node->folder;
}

// Looks up the text exactly as given, without key, so full_forms must hold the same spelling the
// program passes.
std::string FakeFileSystem::full_path(const std::string& path) {
  const auto full = full_forms.find(path);
  return full == full_forms.end() ? path : full->second;
}

Status FakeFileSystem::browser_can_open(const std::string& full_path) {
  const auto refused = beyond_browser.find(full_path);
  return refused == beyond_browser.end() ? Status() : Status::failure(refused->second);
}

Result<std::optional<std::string>> FakeFileSystem::read_file(const fs::path& path) {
  const std::string file = key(path);
  if (Status failed = injected(Operation::read, file); !failed.ok()) return failed;
  const Node* node = find(file);
  // A missing file is a success without a value, unlike an empty file, which gives an empty
  // string.
  if (!node) return std::optional<std::string>();
  if (node->folder) return Status::failure(a_folder);
  return std::optional<std::string>(node->content);
}

Result<std::unique_ptr<platform::AppendFile>> FakeFileSystem::open_append(const fs::path& path, platform::Durability) {
  const std::string file = key(path);
  if (Status failed = injected(Operation::open_append, file); !failed.ok()) return failed;
  // The file exists from the moment it is opened, even if nothing is ever appended. Failures are
  // injected here and not at each append.
  if (!find(file)) {
    if (Status made = write_file(file, ""); !made.ok()) return made;
  }
  if (find(file)->folder) return Status::failure(a_folder);
  return std::unique_ptr<platform::AppendFile>(std::make_unique<Appending>(*this, file));
}

Status FakeFileSystem::write(const fs::path& path, std::string_view content) {
  const std::string file = key(path);
  if (Status failed = injected(Operation::write, file); !failed.ok()) return failed;
  return write_file(file, std::string(content));
}

Status FakeFileSystem::make_folders(const fs::path& folder) {
  const std::string path = key(folder);
  // Checked before the folder is looked up, so an injected failure also applies to a folder that
  // already exists.
  if (Status failed = injected(Operation::make_folders, path); !failed.ok()) return failed;
  if (is_folder(path)) return Status();
  if (find(path)) return Status::failure(not_a_folder);
  // Parents are made first, up to an existing folder or the root. A file in the way stops the
  // climb with its error.
  if (Status parent = make_folders(platform::utf8_path(parent_of(path))); !parent.ok()) return parent;
  nodes_[path].folder = true;
  return Status();
}

Status FakeFileSystem::make_executable(const fs::path& path) {
  const std::string file = key(path);
  if (Status failed = injected(Operation::make_executable, file); !failed.ok()) return failed;
  const auto node = nodes_.find(file);
  if (node == nodes_.end()) return Status::failure(no_such_file);
  node->second.executable = true;
  node->second.change = ++changes_;
  return Status();
}

Status FakeFileSystem::rename(const fs::path& from, const fs::path& to) {
  const std::string source = key(from);
  const std::string target = key(to);
  // A failure set on either end stops the rename. All checks come before the first change, so a
  // refused rename leaves both files as they were.
  if (Status failed = injected(Operation::rename, source); !failed.ok()) return failed;
  if (Status failed = injected(Operation::rename, target); !failed.ok()) return failed;
  const Node* moving = find(source);
  if (!moving || !is_folder(parent_of(target))) return Status::failure(no_such_file);
  if (moving->folder || is_folder(target)) return Status::failure(a_folder);
  // Copied before the erase, since moving points into the map. This also makes renaming a file
  // onto itself work. The executable flag moves along, and the stamp is new.
  Node node = *moving;
  node.change = ++changes_;
  nodes_.erase(source);
  nodes_[target] = std::move(node);
  return Status();
}

Status FakeFileSystem::remove(const fs::path& path) {
  const std::string item = key(path);
  // Removing what is not there succeeds.
  if (!find(item)) return Status();
  if (!below(item).empty()) return Status::failure(not_empty);
  nodes_.erase(item);
  return Status();
}

Status FakeFileSystem::remove_all(const fs::path& path) {
  const std::string item = key(path);
  for (const std::string& inside : below(item)) nodes_.erase(inside);
  nodes_.erase(item);
  return Status();
}

Result<std::vector<fs::path>> FakeFileSystem::list(const fs::path& folder) {
  const std::string path = key(folder);
  if (!is_folder(path)) return Status::failure(find(path) ? not_a_folder : no_such_file);
  std::vector<fs::path> entries;
  for (const std::string& item : below(path)) {
    // below returns the whole subtree, so only direct children are kept: for "/a", "/a/b" stays
    // and "/a/b/c" is dropped. The entries are full paths.
    if (parent_of(item) == path) entries.push_back(platform::utf8_path(item));
  }
  return entries;
}

Result<fs::path> FakeFileSystem::canonical(const fs::path& path) {
  const std::string item = key(path);
  // A relative path is refused even when a node has that key. With no links to follow, the key is
  // already the canonical form.
  if (!platform::utf8_path(item).is_absolute() || !(find(item) || is_root(item))) return Status::failure(no_such_file);
  return platform::utf8_path(item);
}

Result<platform::FileFacts> FakeFileSystem::facts_not_following_links(const fs::path& path) {
  const std::string item = key(path);
  if (Status failed = injected(Operation::facts, item); !failed.ok()) return failed;
  const Node* node = find(item);
  // A missing path is not an error here: the caller gets default facts.
  if (!node) return platform::FileFacts{};
  return platform::FileFacts{.exists = true, .regular = !node->folder, .size = node->folder ? 0 : node->content.size()};
}

// The counter is shared and only grows, so a file removed and written again never repeats an
// earlier stamp. A missing path gives an empty one.
std::string FakeFileSystem::stamp(const fs::path& path) {
  const Node* node = find(key(path));
  return node ? "change " + std::to_string(node->change) : "";
}

Result<std::string> FakeFileSystem::sha256(const fs::path& path) {
  const std::string file = key(path);
  if (Status failed = injected(Operation::sha256, file); !failed.ok()) return failed;
  const Node* node = find(file);
  if (!node) return Status::failure(no_such_file);
  if (node->folder) return Status::failure(a_folder);
  // Counted only once the checks have passed, so failed attempts do not appear in digests().
  ++digests_[file];
  return platform::sha256_hex(node->content);
}

std::unique_ptr<platform::FileLock> FakeFileSystem::lock(const fs::path& path) {
  // Nothing is locked yet; that happens in try_take.
  return std::make_unique<Lock>(*this, key(path));
}

}  // namespace tovikwap::testing

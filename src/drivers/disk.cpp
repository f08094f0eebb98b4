/*
 * Carries out the Disk operations with std::filesystem and file streams, through one object
 * without state that real_disk() shares. Operations that report failure do so by error code, false
 * or nullopt, and the two removals drop theirs.
 */
#include "drivers/disk.h"

#include <fstream>
#include <sstream>

#include "drivers/file_digest.h"

namespace tovikwap::drivers {
namespace {

namespace fs = std::filesystem;

class RealDisk final : public Disk {
 public:
  std::optional<std::string> read(const fs::path& path) override {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    // An empty file makes the insertion set failbit on `text`, but str() still gives an empty
    // string, so it stays distinct from a file that could not be opened.
    return text.str();
  }

  bool write(const fs::path& path, std::string_view content) override {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes what is still buffered, and a full disk may show only then, so the stream is
    // tested after this and not before.
    out.close();
    return static_cast<bool>(out);
  }

  std::error_code make_folders(const fs::path& folder) override {
    std::error_code error;
    fs::create_directories(folder, error);
    return error;
  }

  std::error_code make_executable(const fs::path& path) override {
    std::error_code error;
    fs::permissions(path,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    error);
    return error;
  }

  std::error_code rename(const fs::path& from, const fs::path& to) override {
    std::error_code error;
    fs::rename(from, to, error);
    return error;
  }

  void remove(const fs::path& path) override {
    std::error_code ignored;
    fs::remove(path, ignored);
  }

  void remove_all(const fs::path& path) override {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }

  std::vector<fs::path> list(const fs::path& folder) override {
    std::vector<fs::path> entries;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder, error)) entries.push_back(item.path());
    return entries;
  }

  bool is_file(const fs::path& path) override {
    std::error_code error;
    return fs::is_regular_file(path, error);
  }

  FileFacts facts(const fs::path& path) override {
    FileFacts facts;
    std::error_code error;
    // The link itself is examined, so a link to a file comes back with regular false and size 0.
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || !fs::exists(status)) return facts;
    facts.exists = true;
    facts.regular = fs::is_regular_file(status);
    // On failure file_size() returns the largest uintmax_t, so the error has to be looked at
    // before the size is used.
    if (facts.regular) facts.size = fs::file_size(path, facts.error);
    return facts;
  }

  std::string stamp(const fs::path& path) override { return file_stamp(path); }

  std::optional<std::string> sha256(const fs::path& path) override { return file_sha256_hex(path); }
};

}  // namespace

Disk& real_disk() {
  static RealDisk disk;
  return disk;
}

}  // namespace tovikwap::drivers

#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "drivers/version.h"
#include "platform/filesystem.h"

namespace tovikwap::drivers {

// The drivers kept in one folder, each in a subfolder named for its version.
// index.json lists those that were verified and finished, with the SHA-256,
// size and file stamp of each as installed, and the browser builds it was
// chosen for: a browser build that Chrome for Testing serves with another
// build's driver then finds it without the network. A driver counts only
// while it is listed and its file is the one installed: the same stamp, or
// else the same digest. Anything else at its path is never served.
class DriverCache {
 public:
  DriverCache(platform::FileSystem& files, std::filesystem::path folder, std::string executable);

  // Reads the index again; a missing or unreadable index is an empty cache.
  void reload();

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path lock_path() const { return folder_ / "install.lock"; }
  std::filesystem::path executable_path(const Version& driver) const;

  bool has(const Version& driver) const;
  // The newest driver of the browser's build, or chosen for it before.
  std::optional<Version> for_browser(const Version& browser) const;
  std::optional<Version> newest_of_major(std::uint32_t major) const;
  // Files found at a listed driver's path that are not what was installed.
  const std::vector<std::filesystem::path>& refused() const { return refused_; }

  // Lists the driver just placed at executable_path(driver), whose content
  // has the SHA-256 given, as serving the browser's build.
  Status add(const Version& driver, const std::string& sha256, const Version& browser);
  // Lists a driver already in the index as serving the browser's build too.
  Status record(const Version& driver, const Version& browser);
  // Drivers served since the last reload whose stamp had moved (touched,
  // copied back) but whose digest held.
  bool has_new_stamps() const { return !new_stamps_.empty(); }
  // Reads the index again and records those new stamps, so that the next
  // hits need not read the files.
  Status keep_new_stamps();
  // These write the index to a temporary file and rename it over the old
  // one, so a reader never sees it half written. Call them while holding the
  // install lock.

 private:
  struct Entry {
    Version version;
    std::vector<std::string> browser_builds;
    std::string sha256;
    std::uintmax_t size = 0;
    std::string stamp;
  };

  bool trusted(const Entry& entry) const;
  bool check(const Entry& entry) const;
  std::optional<Version> newest_trusted(std::vector<const Entry*> candidates) const;
  Status write(std::vector<Entry> entries);

  platform::FileSystem& files_;
  std::filesystem::path folder_;
  std::string executable_;
  std::vector<Entry> entries_;
  // What check() found for each version since the last reload.
  mutable std::map<std::string, bool> checked_;
  mutable std::vector<std::filesystem::path> refused_;
  struct NewStamp {
    std::string sha256;
    std::string stamp;
  };
  mutable std::map<std::string, NewStamp> new_stamps_;
};

// A file name no other process picks at the same time, for temporary files.
std::string unique_name(const std::string& prefix);

}  // namespace tovikwap::drivers

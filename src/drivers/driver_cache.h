#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "drivers/version.h"

namespace tovikwap::drivers {

// The drivers kept in one folder, each in a subfolder named for its version.
// index.json lists those that were verified and finished, and for each the
// browser builds it was chosen for: a browser build that Chrome for Testing
// serves with another build's driver then finds it without the network. A
// driver counts only while it is listed and its file is there.
class DriverCache {
 public:
  DriverCache(std::filesystem::path folder, std::string executable);

  // Reads the index again; a missing or unreadable index is an empty cache.
  void reload();

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path lock_path() const { return folder_ / "install.lock"; }
  std::filesystem::path executable_path(const Version& driver) const;

  bool has(const Version& driver) const;
  // The newest driver of the browser's build, or chosen for it before.
  std::optional<Version> for_browser(const Version& browser) const;
  std::optional<Version> newest_of_major(std::uint32_t major) const;

  // Lists the driver as serving the browser's build. The index is written to
  // a temporary file and renamed over the old one, so a reader never sees it
  // half written. Call it while holding the install lock. Throws Error.
  void record(const Version& driver, const Version& browser);

 private:
  struct Entry {
    Version version;
    std::vector<std::string> browser_builds;
  };

  bool present(const Entry& entry) const;

  std::filesystem::path folder_;
  std::string executable_;
  std::vector<Entry> entries_;
};

// A file name no other process picks at the same time, for temporary files.
std::string unique_name(const std::string& prefix);

}  // namespace tovikwap::drivers

/*
 * Describes a 64-bit Linux host and finds the user's cache folder. user_cache_root tries the
 * environment first and the user database last. The helpers return an empty string for "no usable
 * folder", which moves the search on to the next source.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/host.h"

namespace tovikwap::platform {

const Host& this_host() {
  static const Host host{
      .cache_folder = "linux64",
      .platforms = {"linux64"},
      .legacy_platform = "linux64",
      .executable = "chromedriver",
      .browser_commands = {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser"},
      .package_records = "/var/lib/dpkg",
  };
  return host;
}

namespace {

std::string absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  // Unset, empty and relative values all give "": "cache" is refused, "/cache" is taken.
  return value != nullptr && value[0] == '/' ? value : "";
}

std::string home_of_user() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with found left null, so both are tested. The entry's strings
  // lie in buffer, hence the copy returned.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return "";
  return found->pw_dir != nullptr && found->pw_dir[0] == '/' ? found->pw_dir : "";
}

}  // namespace

// The XDG base directory rules: $XDG_CACHE_HOME when it is absolute, else
// ~/.cache.
Result<std::filesystem::path> user_cache_root() {
  if (const std::string cache = absolute_variable("XDG_CACHE_HOME"); !cache.empty()) {
    return std::filesystem::path(cache) / "tovikwap";
  }
  std::string home = absolute_variable("HOME");
  if (home.empty()) home = home_of_user();
  if (home.empty()) {
    return Status::failure(
        "no folder for the driver cache: neither XDG_CACHE_HOME nor HOME names an absolute folder and the user has "
        "no home folder");
  }
  return std::filesystem::path(home) / ".cache" / "tovikwap";
}

}  // namespace tovikwap::platform

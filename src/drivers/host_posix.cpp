/*
 * Holds the fixed names and paths for 64-bit Linux in one shared object built on first use, and
 * reads PATH, giving an empty string when it is not set.
 */
#include <cstdlib>

#include "drivers/host.h"

namespace tovikwap::drivers {

const Host& this_host() {
  static const Host host{
      .cache_folder = "linux64",
      .platforms = {"linux64"},
      .legacy_platform = "linux64",
      .executable = "chromedriver",
      .path_separator = ':',
      .browser_commands = {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser"},
      .package_records = "/var/lib/dpkg",
  };
  return host;
}

std::string search_path() {
  const char* value = std::getenv("PATH");
  return value ? value : "";
}

}  // namespace tovikwap::drivers

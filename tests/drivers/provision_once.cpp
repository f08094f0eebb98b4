// Provisions a driver once against a test publisher and prints its path.
// Usage: drivers_provision_once CACHE_ROOT BASE CA_FILE SEARCH_PATH
//   BROWSER_COMMAND BROWSER_ENDPOINT
// CACHE_ROOT stands for the user's cache. BASE serves both the index and the legacy storage and is the only address
// allowed.
#include <filesystem>
#include <iostream>

#include "drivers/manager.h"
#include "platform/clock.h"
#include "platform/subprocess.h"

int main(int argc, char** argv) {
  using namespace tovikwap;
  if (argc != 7) {
    std::cerr << "usage: drivers_provision_once CACHE_ROOT BASE CA_FILE SEARCH_PATH BROWSER_COMMAND BROWSER_ENDPOINT\n";
    return 2;
  }
  drivers::ManagerSettings settings;
  settings.cache_root = [root = std::filesystem::path(argv[1])] { return root; };
  settings.index_base = argv[2];
  settings.legacy_base = argv[2];
  settings.allowed_prefixes = {argv[2]};
  settings.extra_ca_file = argv[3];
  settings.search_path = argv[4];
  settings.browser_commands = {argv[5]};
  settings.browser_endpoint = argv[6];
  drivers::ChromeDriverManager manager(platform::system_subprocesses(), platform::system_clock(), settings);
  try {
    std::cout << manager.driver_path() << std::endl;
  } catch (const drivers::Error& error) {
    std::cerr << "error: " << error.what() << std::endl;
    return 1;
  }
  return 0;
}

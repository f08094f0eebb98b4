#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/driver_manager.h"
#include "http/http.h"
#include "platform/filesystem.h"
#include "platform/host.h"
#include "platform/platform.h"

namespace tovikwap::drivers {

// Where the manager looks for the browser and for drivers. The program runs
// with publisher_settings().
struct ManagerSettings {
  // Chrome for Testing's JSON API, ending with '/'.
  std::string index_base = "https://googlechromelabs.github.io/chrome-for-testing/";
  // Storage of the drivers for Chrome before 115, ending with '/'.
  std::string legacy_base = "https://chromedriver.storage.googleapis.com/";
  // Every https address the manager fetches, archives included, starts with
  // one of these.
  std::vector<std::string> allowed_prefixes = {
      "https://googlechromelabs.github.io/",
      "https://storage.googleapis.com/",
      "https://chromedriver.storage.googleapis.com/",
  };
  // The installed browser's version as the system records it (Windows).
  std::function<std::optional<std::string>()> recorded_browser_version;
  // Commands that tell the installed browser's version: from dpkg's records
  // (in package_records, when not empty) of the package that ships them, else
  // by running them with --version.
  std::vector<std::string> browser_commands;
  std::string package_records;
  // The folders, in the system's PATH syntax (platform::path_folders),
  // searched for those commands and for a ChromeDriver already installed.
  std::string search_path;
  // The folder of ChromeDrivers shipped beside the program (an IT
  // department's, so that allowing the program's folder allows the driver):
  // where it exists, the manager serves a driver from it alone, directly in
  // it or one folder down, and never downloads, caches or looks on PATH.
  // Empty: there is none.
  std::string shipped_folder;
  // The folder whose drivers/ subfolder holds the drivers the manager
  // installs; a failure when there is none.
  std::function<Result<std::filesystem::path>()> cache_root = platform::user_cache_root;
};

// The publisher's addresses, this kind of machine's browser commands and
// package records, and this process's PATH.
ManagerSettings publisher_settings();

// Serves the ChromeDriver for the browser's version: from the drivers folder
// beside the program where there is one; else from its cache, from PATH, or
// downloaded from Chrome for Testing and verified first.
class ChromeDriverManager final : public DriverManager {
 public:
  // The manager asks the running browser's version of its debugging port
  // on `ports` (browser/endpoint.h), asks `http` for its other clients and
  // keeps the drivers on `files`.
  ChromeDriverManager(platform::Subprocesses& subprocesses, platform::Clock& clock, platform::LocalPorts& ports,
                      http::ClientFactory http, platform::FileSystem& files, ManagerSettings settings);
  Result<std::string> driver_path() override;
  Result<DriverPlan> plan() override;

 private:
  platform::Subprocesses& subprocesses_;
  platform::Clock& clock_;
  platform::LocalPorts& ports_;
  http::ClientFactory http_;
  platform::FileSystem& files_;
  ManagerSettings settings_;
};

std::unique_ptr<DriverManager> make_driver_manager(platform::Platform& platform);

}  // namespace tovikwap::drivers

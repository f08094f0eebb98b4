#pragma once

#include <string>

#include "base/status.h"

namespace tovikwap::drivers {

// Where the ChromeDriver for the browser comes from.
enum class DriverSource {
  shipped,   // the drivers folder beside the program, the only source where it exists
  cache,     // installed by this program earlier
  path,      // found on PATH
  download,  // to be fetched from Chrome for Testing into the cache
};

struct DriverPlan {
  DriverSource source;
  // The driver's path; for a download, the cache folder it would go to.
  std::string path;
  std::string browser_version;
};

// Finds the ChromeDriver executable that matches the browser.
class DriverManager {
 public:
  virtual ~DriverManager() = default;
  // Where driver_path() would take the driver from, found the same way but
  // with nothing fetched or written. A failure when it would fail before any
  // download (the browser's version unknown, no cache to install to).
  virtual Result<DriverPlan> plan() = 0;
  // The path of a ChromeDriver whose major version is the browser's. The
  // drivers the manager installs are kept in this user's cache.
  virtual Result<std::string> driver_path() = 0;
};

}  // namespace tovikwap::drivers

#pragma once

#include <stdexcept>
#include <string>

namespace tovikwap::drivers {

// Provisioning failed; what() says why, for the user.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Finds the ChromeDriver executable that matches the browser.
class DriverManager {
 public:
  virtual ~DriverManager() = default;
  // The path of a ChromeDriver whose major version is the browser's. The
  // drivers the manager installs are kept in this user's cache. Throws Error.
  virtual std::string driver_path() = 0;
};

}  // namespace tovikwap::drivers

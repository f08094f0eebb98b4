#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/status.h"

namespace tovikwap::platform {

// What this kind of machine needs from the publisher, and how it names
// programs.
struct Host {
  // Folder below the cache root that holds this machine's drivers.
  std::string cache_folder;
  // Chrome for Testing platforms whose driver runs here, preferred first.
  std::vector<std::string> platforms;
  // Platform in the names of the archives published before Chrome 115.
  std::string legacy_platform;
  // File name of the ChromeDriver executable.
  std::string executable;
  // Commands that print the installed browser's version when given --version.
  std::vector<std::string> browser_commands;
  // dpkg's database, which records installed browser packages; empty where
  // there is none.
  std::string package_records;
};

const Host& this_host();

// The program's folder in this user's cache: never shared with another user,
// never the working directory; a failure when the system names none.
Result<std::filesystem::path> user_cache_root();

}  // namespace tovikwap::platform

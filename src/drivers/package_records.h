#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "drivers/version.h"
#include "platform/filesystem.h"

namespace tovikwap::drivers {

// Debian's package records (dpkg) tell the installed browser's version in a
// few milliseconds, where starting the browser with --version takes hundreds
// through Debian's launcher script.

// The Version field of the installed package's stanza in a dpkg status file;
// nullopt when the package is not installed.
std::optional<std::string> installed_package_version(std::string_view status, std::string_view package);

// The version of the browser whose command resolves to `file`, when a browser
// package (Google Chrome or Chromium) recorded in dpkg_folder ships that file
// and its version is a plain Chrome version. nullopt otherwise: a version
// with an epoch, as Ubuntu's snap wrappers have, says nothing about the
// browser.
std::optional<Version> packaged_browser_version(platform::FileSystem& files, const std::filesystem::path& dpkg_folder,
                                                const std::filesystem::path& file);

}  // namespace tovikwap::drivers

#pragma once

#include <optional>
#include <string>

namespace tovikwap::platform {

// The version of the installed Google Chrome as the system records it, read
// without starting the browser. Windows: the file version of
// Google\Chrome\Application\chrome.exe under Program Files (64-bit), Program
// Files (x86) and the user's local application data, in that order, then the
// registry value "version" of HKCU\Software\Google\Chrome\BLBeacon. nullopt
// when none is found, and always on POSIX systems, which keep no such record:
// there the browser is asked with --version.
std::optional<std::string> recorded_chrome_version();

}  // namespace tovikwap::platform

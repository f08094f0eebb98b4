#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "drivers/version.h"

namespace tovikwap::drivers {

// A published ChromeDriver archive and the one entry in it that is the driver.
struct DriverDownload {
  Version version;
  std::string url;
  std::string entry;
};

// Chrome for Testing publishes drivers from this major on; older browsers use
// the legacy storage.
inline constexpr std::uint32_t first_chrome_for_testing_major = 115;

// Index addresses below the base address of the Chrome for Testing JSON API
// (which ends with '/').
std::string builds_index_url(const std::string& base);
std::string milestones_index_url(const std::string& base);

// The driver that latest-patch-versions-per-build-with-downloads.json lists
// for the browser's MAJOR.MINOR.BUILD, for the first of the platforms that
// has one; nullopt when the build is missing or has no driver for them. A
// failure when the text is not that index.
Result<std::optional<DriverDownload>> find_for_build(std::string_view index_json, const Version& browser,
                                                     const std::vector<std::string>& platforms,
                                                     const std::string& executable);

// The same from latest-versions-per-milestone-with-downloads.json, by the
// browser's major.
Result<std::optional<DriverDownload>> find_for_milestone(std::string_view index_json, const Version& browser,
                                                         const std::vector<std::string>& platforms,
                                                         const std::string& executable);

// The legacy storage (base ends with '/') answers LATEST_RELEASE_<major> with
// a version in plain text.
std::string legacy_latest_release_url(const std::string& base, std::uint32_t major);

// The legacy archive for that answer; a failure when the answer is not a
// version of the major.
Result<DriverDownload> legacy_download(std::string_view latest_release, std::uint32_t major, const std::string& base,
                                       const std::string& platform, const std::string& executable);

}  // namespace tovikwap::drivers

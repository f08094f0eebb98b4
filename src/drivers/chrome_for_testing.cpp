/*
 * Turns the publisher's listings into one DriverDownload: a version, an archive address and the
 * path of the executable inside that archive. The two index searches share the same parsing and
 * differ in the table they read, the key they use and how closely the result must match the
 * browser; the legacy pair reads a bare version string instead. Nothing here goes to the network:
 * the caller fetches the text from an address built here and passes it back in. An index of the
 * wrong outer shape is a failure, while a missing or malformed entry is an empty optional.
 */
#include "drivers/chrome_for_testing.h"

#include <nlohmann/json.hpp>

namespace tovikwap::drivers {
namespace {

using nlohmann::json;

Result<json> parse_index(std::string_view text, const char* name) {
  json index = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, bad input comes back as a discarded value. Valid JSON that is not an
  // object, such as an array, is refused too, because the table is looked up by key.
  if (index.is_discarded() || !index.is_object()) {
    return Status::failure(std::string("the Chrome for Testing index ") + name + " is not valid JSON");
  }
  return index;
}

// The entry under `key` in the index's object `table`; nullopt when it has
// none.
Result<std::optional<json>> index_entry(std::string_view text, const char* name, const char* table,
                                        const std::string& key) {
  const auto index = parse_index(text, name);
  if (!index) return index.status();
  const auto entries = index->find(table);
  if (entries == index->end() || !entries->is_object()) {
    return Status::failure(std::string("the Chrome for Testing index ") + name + " has no \"" + table + "\"");
  }
  const auto entry = entries->find(key);
  // A missing key is an ordinary answer, not a failure, so that a caller can go on to another
  // index.
  if (entry == entries->end()) return std::optional<json>();
  return std::optional<json>(*entry);
}

// An entry of either index: {"version", "downloads": {"chromedriver": [{"platform", "url"}]}}.
std::optional<DriverDownload> driver_of(const json& entry, const std::vector<std::string>& platforms,
                                        const std::string& executable) {
  if (!entry.is_object()) return std::nullopt;
  const auto version_field = entry.find("version");
  if (version_field == entry.end() || !version_field->is_string()) return std::nullopt;
  const auto version = parse_version(version_field->get<std::string>());
  if (!version) return std::nullopt;
  const auto downloads = entry.find("downloads");
  if (downloads == entry.end() || !downloads->is_object()) return std::nullopt;
  const auto drivers = downloads->find("chromedriver");
  if (drivers == downloads->end() || !drivers->is_array()) return std::nullopt;
  // The platforms form the outer loop so that the caller's order decides, not the array's: for
  // platforms {"a", "b"} and downloads listed as b, a, the one for a is taken.
  for (const std::string& platform : platforms) {
    for (const json& download : *drivers) {
      if (!download.is_object()) continue;
      const auto name = download.find("platform");
      const auto url = download.find("url");
      if (name == download.end() || url == download.end() || !name->is_string() || !url->is_string()) continue;
      if (name->get<std::string>() != platform) continue;
      // For platform "linux64" and executable "chromedriver" the entry is
      // "chromedriver-linux64/chromedriver".
      return DriverDownload{*version, url->get<std::string>(), "chromedriver-" + platform + "/" + executable};
    }
  }
  return std::nullopt;
}

}  // namespace

std::string builds_index_url(const std::string& base) {
  return base + "latest-patch-versions-per-build-with-downloads.json";
}

std::string milestones_index_url(const std::string& base) {
  return base + "latest-versions-per-milestone-with-downloads.json";
}

Result<std::optional<DriverDownload>> find_for_build(std::string_view index_json, const Version& browser,
                                                     const std::vector<std::string>& platforms,
                                                     const std::string& executable) {
  const auto entry = index_entry(index_json, "of builds", "builds", browser.build());
  if (!entry) return entry.status();
  auto download = *entry ? driver_of(**entry, platforms, executable) : std::nullopt;
  // The key and the entry's own version field are separate data, so an entry filed under a build
  // that its version does not belong to counts as absent.
  if (download && !download->version.same_build(browser)) return std::optional<DriverDownload>();
  return download;
}

Result<std::optional<DriverDownload>> find_for_milestone(std::string_view index_json, const Version& browser,
                                                         const std::vector<std::string>& platforms,
                                                         const std::string& executable) {
  const auto entry = index_entry(index_json, "of milestones", "milestones", std::to_string(browser.major()));
  if (!entry) return entry.status();
  auto download = *entry ? driver_of(**entry, platforms, executable) : std::nullopt;
  // Only the major has to agree here: a browser 120.0.6099.5 may get driver 120.0.6100.10, which
  // find_for_build() would turn down.
  if (download && download->version.major() != browser.major()) return std::optional<DriverDownload>();
  return download;
}

std::string legacy_latest_release_url(const std::string& base, std::uint32_t major) {
  return base + "LATEST_RELEASE_" + std::to_string(major);
}

Result<DriverDownload> legacy_download(std::string_view latest_release, std::uint32_t major, const std::string& base,
                                       const std::string& platform, const std::string& executable) {
  std::string_view text = latest_release;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  // A UTF-8 byte-order mark is harmless; anything else is not the answer.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const auto version = parse_version(text);
  // A well-formed version of another major is refused as well. The message quotes at most 40 bytes
  // of the answer, so a whole web page sent in its place does not fill it.
  if (!version || version->major() != major) {
    return Status::failure("the ChromeDriver storage names no driver for Chrome " + std::to_string(major) +
                           " (it answered \"" + std::string(text.substr(0, 40)) + "\")");
  }
  // For version 114.0.5735.90 and platform "linux64" the address is the base followed by
  // "114.0.5735.90/chromedriver_linux64.zip". The entry is the bare executable name, without the
  // folder that driver_of() puts before it.
  return DriverDownload{*version, base + version->to_string() + "/chromedriver_" + platform + ".zip", executable};
}

}  // namespace tovikwap::drivers

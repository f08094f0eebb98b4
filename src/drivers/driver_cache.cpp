#include "drivers/driver_cache.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "drivers/driver_manager.h"
#include "drivers/paths.h"

namespace tovikwap::drivers {

namespace fs = std::filesystem;
using nlohmann::json;

std::string unique_name(const std::string& prefix) {
  static std::random_device device;
  static std::mt19937_64 generator((static_cast<std::uint64_t>(device()) << 32) ^ device());
  static const char* digits = "0123456789abcdef";
  std::string name = prefix;
  std::uint64_t value = generator();
  for (int i = 0; i < 16; ++i, value >>= 4) name += digits[value & 0xF];
  return name;
}

DriverCache::DriverCache(fs::path folder, std::string executable)
    : folder_(std::move(folder)), executable_(std::move(executable)) {
  reload();
}

void DriverCache::reload() {
  entries_.clear();
  std::ifstream in(folder_ / "index.json", std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  const json index = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (index.is_discarded() || !index.is_object() || !index.contains("drivers") || !index["drivers"].is_array()) return;
  for (const json& item : index["drivers"]) {
    if (!item.is_object() || !item.contains("version") || !item["version"].is_string()) continue;
    const auto version = parse_version(item["version"].get<std::string>());
    if (!version) continue;
    Entry entry{*version, {}};
    if (item.contains("browser_builds") && item["browser_builds"].is_array()) {
      for (const json& build : item["browser_builds"]) {
        if (build.is_string()) entry.browser_builds.push_back(build.get<std::string>());
      }
    }
    entries_.push_back(std::move(entry));
  }
}

fs::path DriverCache::executable_path(const Version& driver) const {
  return folder_ / driver.to_string() / utf8_path(executable_);
}

bool DriverCache::present(const Entry& entry) const {
  std::error_code error;
  return fs::is_regular_file(executable_path(entry.version), error);
}

bool DriverCache::has(const Version& driver) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& entry) { return entry.version == driver && present(entry); });
}

std::optional<Version> DriverCache::for_browser(const Version& browser) const {
  std::optional<Version> best;
  for (const Entry& entry : entries_) {
    const bool chosen_for_it = std::find(entry.browser_builds.begin(), entry.browser_builds.end(), browser.build()) !=
                               entry.browser_builds.end();
    // A hand-edited index must still never serve another major.
    if (entry.version.major() != browser.major()) continue;
    if ((entry.version.same_build(browser) || chosen_for_it) && present(entry) && (!best || *best < entry.version)) {
      best = entry.version;
    }
  }
  return best;
}

std::optional<Version> DriverCache::newest_of_major(std::uint32_t major) const {
  std::optional<Version> best;
  for (const Entry& entry : entries_) {
    if (entry.version.major() == major && present(entry) && (!best || *best < entry.version)) best = entry.version;
  }
  return best;
}

void DriverCache::record(const Version& driver, const Version& browser) {
  std::vector<Entry> updated = entries_;
  auto entry = std::find_if(updated.begin(), updated.end(), [&](const Entry& e) { return e.version == driver; });
  if (entry == updated.end()) entry = updated.insert(updated.end(), Entry{driver, {}});
  if (std::find(entry->browser_builds.begin(), entry->browser_builds.end(), browser.build()) !=
      entry->browser_builds.end()) {
    return;
  }
  entry->browser_builds.push_back(browser.build());

  json drivers = json::array();
  for (const Entry& e : updated) drivers.push_back({{"version", e.version.to_string()}, {"browser_builds", e.browser_builds}});
  const std::string text = json{{"drivers", drivers}}.dump(2) + "\n";

  const fs::path index = folder_ / "index.json";
  const fs::path temporary = folder_ / utf8_path(unique_name("index.json.") + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw Error("cannot write the driver index " + utf8_string(temporary));
    }
  }
  std::error_code error;
  fs::rename(temporary, index, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw Error("cannot replace the driver index " + utf8_string(index) + ": " + error.message());
  }
  entries_ = std::move(updated);
}

}  // namespace tovikwap::drivers

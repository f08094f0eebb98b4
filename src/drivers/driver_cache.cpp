/*
 * Keeps the list of installed drivers and decides which of them may be served. reload() fills
 * entries_ and forgets earlier findings; the lookups pick candidates from entries_ and pass them
 * through trusted(), which remembers the verdict of check() for each version. check() also notes
 * refused files and moved stamps, which is why those members are mutable although the lookups are
 * const. Changes are made to a copy of entries_, and write() takes the copy over only once the
 * file has been replaced, so a failed write leaves the list in memory as it was.
 */
#include "drivers/driver_cache.h"

#include <algorithm>
#include <random>

#include <nlohmann/json.hpp>

#include "platform/filesystem.h"

namespace tovikwap::drivers {

namespace fs = std::filesystem;
using nlohmann::json;

std::string unique_name(const std::string& prefix) {
  static std::random_device device;
  static std::mt19937_64 generator((static_cast<std::uint64_t>(device()) << 32) ^ device());
  static const char* digits = "0123456789abcdef";
  std::string name = prefix;
  std::uint64_t value = generator();
  // Sixteen hexadecimal digits show all 64 bits, lowest digit first: the value 0x1F gives "f1"
  // followed by fourteen zeros.
  for (int i = 0; i < 16; ++i, value >>= 4) name += digits[value & 0xF];
  return name;
}

DriverCache::DriverCache(platform::FileSystem& files, fs::path folder, std::string executable)
    : files_(files), folder_(std::move(folder)), executable_(std::move(executable)) {
  reload();
}

void DriverCache::reload() {
  // Everything is cleared before the first return below, so a missing or malformed index leaves an
  // empty cache and not the previous list.
  entries_.clear();
  checked_.clear();
  refused_.clear();
  new_stamps_.clear();
  const auto text = files_.read_file(folder_ / "index.json");
  if (!text || !*text) return;
  const json index = json::parse(**text, nullptr, /*allow_exceptions=*/false);
  if (index.is_discarded() || !index.is_object() || !index.contains("drivers") || !index["drivers"].is_array()) return;
  for (const json& item : index["drivers"]) {
    // The version is both the key and the folder name, so an item without a readable one is
    // dropped, and the next write() leaves it out of the file. Other missing fields keep their
    // defaults; without a digest, check() then refuses the file.
    if (!item.is_object() || !item.contains("version") || !item["version"].is_string()) continue;
    const auto version = parse_version(item["version"].get<std::string>());
    if (!version) continue;
    Entry entry{*version, {}, {}, 0, {}};
    if (item.contains("browser_builds") && item["browser_builds"].is_array()) {
      for (const json& build : item["browser_builds"]) {
        if (build.is_string()) entry.browser_builds.push_back(build.get<std::string>());
      }
    }
    if (item.contains("sha256") && item["sha256"].is_string()) entry.sha256 = item["sha256"].get<std::string>();
    if (item.contains("size") && item["size"].is_number_unsigned()) entry.size = item["size"].get<std::uintmax_t>();
    if (item.contains("stamp") && item["stamp"].is_string()) entry.stamp = item["stamp"].get<std::string>();
    entries_.push_back(std::move(entry));
  }
}

fs::path DriverCache::executable_path(const Version& driver) const {
  return folder_ / driver.to_string() / platform::utf8_path(executable_);
}

bool DriverCache::trusted(const Entry& entry) const {
  const std::string key = entry.version.to_string();
  const auto known = checked_.find(key);
  // A refusal is remembered too, so within one reload a file is not hashed twice or put on the
  // refused_ list again.
  if (known != checked_.end()) return known->second;
  const bool result = check(entry);
  checked_[key] = result;
  return result;
}

// The stamp costs one look at the file's metadata; only a file whose stamp
// moved (copied back, touched) is read whole for its digest. The stamp is
// taken before the read, so a file changed meanwhile is read again next time.
bool DriverCache::check(const Entry& entry) const {
  const fs::path path = executable_path(entry.version);
  const auto facts = files_.facts_not_following_links(path);
  // With no file at the path there is nothing to report, so refused_ stays as it is. When the
  // facts cannot be read, the path does go on that list below.
  if (facts && !facts->exists) return false;
  // These tests need no read of the content: a link, a digest that is not 64 characters long or a
  // different size settles the matter before any hashing.
  const bool plausible = facts && facts->regular && entry.sha256.size() == 64 && facts->size == entry.size;
  const std::string stamp = plausible ? files_.stamp(path) : "";
  if (plausible && !entry.stamp.empty() && stamp == entry.stamp) return true;
  if (plausible) {
    const auto digest = files_.sha256(path);
    if (digest && *digest == entry.sha256) {
      // The digest goes along with the stamp so that keep_new_stamps() can tell, after reading the
      // index again, whether the entry still describes the file that was hashed.
      new_stamps_[entry.version.to_string()] = {entry.sha256, stamp};
      return true;
    }
  }
  refused_.push_back(path);
  return false;
}

Status DriverCache::keep_new_stamps() {
  // The stamps are moved out first because reload() clears new_stamps_. The reload itself picks up
  // what other processes have written, which writing the old entries_ back would undo.
  const std::map<std::string, NewStamp> stamps = std::move(new_stamps_);
  reload();
  std::vector<Entry> updated = entries_;
  bool changed = false;
  for (Entry& entry : updated) {
    const auto found = stamps.find(entry.version.to_string());
    // Only the entry whose digest was checked, should it have been replaced.
    if (found != stamps.end() && found->second.sha256 == entry.sha256 && !found->second.stamp.empty()) {
      entry.stamp = found->second.stamp;
      changed = true;
    }
  }
  // When no entry matches any more, the index file is left untouched.
  return changed ? write(std::move(updated)) : Status();
}

// Newest first, so that only the driver served is read when its stamp moved.
std::optional<Version> DriverCache::newest_trusted(std::vector<const Entry*> candidates) const {
  std::sort(candidates.begin(), candidates.end(),
            [](const Entry* a, const Entry* b) { return b->version < a->version; });
  // The first driver that passes ends the search, so older candidates are neither checked nor
  // added to refused_.
  for (const Entry* entry : candidates) {
    if (trusted(*entry)) return entry->version;
  }
  return std::nullopt;
}

bool DriverCache::has(const Version& driver) const {
  // The version is compared first, so no other driver's file is looked at.
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& entry) { return entry.version == driver && trusted(entry); });
}

std::optional<Version> DriverCache::for_browser(const Version& browser) const {
  std::vector<const Entry*> candidates;
  for (const Entry& entry : entries_) {
    const bool chosen_for_it = std::find(entry.browser_builds.begin(), entry.browser_builds.end(), browser.build()) !=
                               entry.browser_builds.end();
    // A hand-edited index must still never serve another major.
    if (entry.version.major() != browser.major()) continue;
    // For browser 120.0.6099.5, driver 120.0.6099.71 qualifies by its build, and 120.0.6100.10
    // only if "120.0.6099" stands in its browser_builds. The pointers lead into entries_, which
    // must not change until newest_trusted() is done.
    if (entry.version.same_build(browser) || chosen_for_it) candidates.push_back(&entry);
  }
  return newest_trusted(std::move(candidates));
}

std::optional<Version> DriverCache::newest_of_major(std::uint32_t major) const {
  std::vector<const Entry*> candidates;
  for (const Entry& entry : entries_) {
    if (entry.version.major() == major) candidates.push_back(&entry);
  }
  return newest_trusted(std::move(candidates));
}

Status DriverCache::add(const Version& driver, const std::string& sha256, const Version& browser) {
  const fs::path path = executable_path(driver);
  const auto facts = files_.facts_not_following_links(path);
  // The file must already be in place; a link or a missing file is turned down before anything in
  // the index changes.
  if (!facts || !facts->regular) {
    const std::string why = !facts ? facts.status().message() : "it is not a file";
    return Status::failure("cannot read the size of " + platform::utf8_string(path) + ": " + why);
  }
  std::vector<Entry> updated = entries_;
  auto entry = std::find_if(updated.begin(), updated.end(), [&](const Entry& e) { return e.version == driver; });
  // Inserting may move the vector's storage, so the iterator is taken anew from insert().
  if (entry == updated.end()) entry = updated.insert(updated.end(), Entry{driver, {}, {}, 0, {}});
  entry->sha256 = sha256;
  entry->size = facts->size;
  entry->stamp = files_.stamp(path);
  if (std::find(entry->browser_builds.begin(), entry->browser_builds.end(), browser.build()) ==
      entry->browser_builds.end()) {
    entry->browser_builds.push_back(browser.build());
  }
  if (Status written = write(std::move(updated)); !written.ok()) return written;
  // An earlier verdict was about the file that stood there before. Left in place, a remembered
  // refusal would keep the new driver from being served until the next reload.
  checked_.erase(driver.to_string());
  return Status();
}

Status DriverCache::record(const Version& driver, const Version& browser) {
  std::vector<Entry> updated = entries_;
  auto entry = std::find_if(updated.begin(), updated.end(), [&](const Entry& e) { return e.version == driver; });
  if (entry == updated.end()) {
    return Status::failure("ChromeDriver " + driver.to_string() + " is not in the driver index");
  }
  // A build already listed needs no write, so repeated calls leave the file as it is.
  if (std::find(entry->browser_builds.begin(), entry->browser_builds.end(), browser.build()) !=
      entry->browser_builds.end()) {
    return Status();
  }
  entry->browser_builds.push_back(browser.build());
  return write(std::move(updated));
}

Status DriverCache::write(std::vector<Entry> updated) {
  json drivers = json::array();
  for (const Entry& e : updated) {
    drivers.push_back({{"version", e.version.to_string()},
                       {"browser_builds", e.browser_builds},
                       {"sha256", e.sha256},
                       {"size", e.size},
                       {"stamp", e.stamp}});
  }
  const std::string text = json{{"drivers", drivers}}.dump(2) + "\n";

  const fs::path index = folder_ / "index.json";
  // The draft lies in the same folder, so the rename stays within one file system. Its
  // "index.json." and ".tmp" parts are what remove_leftovers() in the manager looks for, so both
  // places have to change together.
  const fs::path temporary = folder_ / platform::utf8_path(unique_name("index.json.") + ".tmp");
  if (!files_.write(temporary, text).ok()) {
    (void)files_.remove(temporary);
    return Status::failure("cannot write the driver index " + platform::utf8_string(temporary));
  }
  if (const Status moved = files_.rename(temporary, index); !moved.ok()) {
    (void)files_.remove(temporary);
    return Status::failure("cannot replace the driver index " + platform::utf8_string(index) + ": " + moved.message());
  }
  entries_ = std::move(updated);
  return Status();
}

}  // namespace tovikwap::drivers

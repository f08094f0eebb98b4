/*
 * Builds the world in which a driver manager is tested: a machine with a browser, a PATH folder
 * and a cache, and a fake publisher with archives and indexes. Tests first arrange files and
 * answers, then call driver_path() or one of its two text forms, and afterwards look at the
 * requests made and the cache left behind. State passes between runs through the machine's files,
 * the publisher's table and settings_, because each run makes a new manager.
 */
#include "provision_fixture.h"

#include "drivers/driver_cache.h"
#include "platform/file_digest.h"
#include "platform/filesystem.h"
#include "platform/host.h"

namespace tovikwap::drivers::testing {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string ProvisionFixture::publisher_base = "https://publisher.test/cft/";
const std::string ProvisionFixture::plain_base = "http://publisher.test/cft/";
const std::string ProvisionFixture::elsewhere_base = "https://elsewhere.test/cft/";
const std::string ProvisionFixture::browser_endpoint = "http://127.0.0.1:13373/json/version";

// The publisher takes its clock from machine_, which therefore has to be declared, and so
// initialised, before publisher_.
ProvisionFixture::ProvisionFixture(Machine machine)
    : machine_(std::move(machine)),
      publisher_({"https://publisher.test/", "http://publisher.test/", "https://elsewhere.test/",
                  "http://127.0.0.1:13373/"},
                 machine_.clock) {
  settings_.index_base = publisher_base;
  settings_.legacy_base = publisher_base;
  // The plain and elsewhere servers can be reached but are not allowed here. A manager that
  // wrongly asked them would get an answer, and the request would be on record.
  settings_.allowed_prefixes = {"https://publisher.test/"};
  settings_.browser_commands = {"google-chrome"};
  settings_.search_path = platform::utf8_string(bin());
  // Looked up through this fixture when called, so the fixture must outlive any copy of the
  // settings.
  settings_.cache_root = [this] { return cache_root(); };
}

Result<std::string> ProvisionFixture::driver_path() {
  // A new manager for each call acts like a new run of the program: it sees changes made to
  // settings_ since the last call, and keeps nothing in memory from it.
  ChromeDriverManager manager(machine_.programs, machine_.clock, publisher_.ports(), publisher_.factory(),
                              machine_.files, settings_);
  return manager.driver_path();
}

std::string ProvisionFixture::provision() {
  const auto path = driver_path();
  // Failure is turned into text so that a comparison with an expected path prints the reason;
  // failure() does the reverse.
  return path ? *path : "(failed: " + path.status().message() + ")";
}

std::string ProvisionFixture::failure() {
  const auto path = driver_path();
  return path ? "(served " + *path + ")" : path.status().message();
}

std::string ProvisionFixture::shown(const fs::path& path) { return platform::utf8_string(path.lexically_normal()); }

std::string ProvisionFixture::driver_line(const std::string& version) {
  return "ChromeDriver " + version + " (0123abcd-refs/branch-heads/1@{#1})";
}

std::string ProvisionFixture::archive_url(const std::string& version, const std::string& base) {
  const std::string& platform = platform::this_host().platforms.front();
  return base + "archives/" + version + "/chromedriver-" + platform + ".zip";
}

std::string ProvisionFixture::archive_url(const std::string& version) { return archive_url(version, publisher_base); }

std::string ProvisionFixture::driver_entry() const {
  return "chromedriver-" + platform::this_host().platforms.front() + "/" + platform::this_host().executable;
}

std::vector<ZipItem> ProvisionFixture::driver_items(const std::string& version) const {
  const std::string folder = "chromedriver-" + platform::this_host().platforms.front() + "/";
  return {
      {.name = folder + "LICENSE.chromedriver", .content = "license"},
      {.name = folder + "THIRD_PARTY_NOTICES.chromedriver", .content = "notices"},
      {.name = driver_entry(), .content = machine_.program(driver_line(version))},
  };
}

json ProvisionFixture::entry(const std::string& version, const std::string& driver_url) {
  const std::string& platform = platform::this_host().platforms.front();
  // The browser download is listed in every entry, so an entry without a driver still has a valid
  // downloads object.
  json downloads = {{"chrome", json::array({{{"platform", platform}, {"url", "https://x/chrome.zip"}}})}};
  if (!driver_url.empty()) downloads["chromedriver"] = json::array({{{"platform", platform}, {"url", driver_url}}});
  return {{"version", version}, {"revision", "1"}, {"downloads", downloads}};
}

void ProvisionFixture::write(const fs::path& path, const std::string& content, bool executable) {
  // The parent folders come first, so callers can write to any path below the root without
  // preparing it.
  EXPECT_TRUE(machine_.files.make_folders(path.parent_path()).ok()) << shown(path);
  EXPECT_TRUE(machine_.files.write(path, content).ok()) << shown(path);
  if (executable) {
    EXPECT_TRUE(machine_.files.make_executable(path).ok()) << shown(path);
  }
}

void ProvisionFixture::install_browser(const std::string& version) {
  // The version line ends in a space, which the reader of the version has to cope with.
  write(bin() / "google-chrome", machine_.program("Google Chrome " + version + " "), true);
}

void ProvisionFixture::put_driver_on_path(const std::string& version) {
  write(driver_on_path(), machine_.program(driver_line(version)), true);
}

// Leaves both parts of an installed driver: the executable at its place and the cache's record of
// it. The version must be one that parse_version() accepts, since its result is used unchecked.
void ProvisionFixture::put_driver_in_cache(const std::string& version) {
  DriverCache cache(machine_.files, cache_folder(), platform::this_host().executable);
  const std::string program = machine_.program(driver_line(version));
  write(cache.executable_path(*parse_version(version)), program, true);
  // The digest is taken from the very content written above, so record and file agree; a test can
  // break that by overwriting the file later.
  const auto digest = platform::sha256_hex(program);
  ASSERT_TRUE(digest) << digest.status().message();
  ASSERT_TRUE(cache.add(*parse_version(version), *digest, *parse_version(version)).ok());
}

void ProvisionFixture::publish_archive(const std::string& version, const std::vector<ZipItem>& items) {
  const std::string zip = make_zip(items);
  // The same archive is served from all three bases, so a refusal of one of them cannot come from
  // a missing file.
  for (const std::string& base : {publisher_base, plain_base, elsewhere_base}) {
    publisher_.put(archive_url(version, base), zip);
  }
}

void ProvisionFixture::publish_driver(const std::string& version) { publish_archive(version, driver_items(version)); }

void ProvisionFixture::publish_builds(const json& builds, const std::string& base) {
  // A second call with the same base replaces the earlier index.
  publisher_.put(base + "latest-patch-versions-per-build-with-downloads.json",
                 json{{"timestamp", "2025-01-01T00:00:00.000Z"}, {"builds", builds}}.dump());
}

void ProvisionFixture::publish_builds(const json& builds) { publish_builds(builds, publisher_base); }

void ProvisionFixture::publish_milestones(const json& milestones) {
  publisher_.put(publisher_base + "latest-versions-per-milestone-with-downloads.json",
                 json{{"timestamp", "2025-01-01T00:00:00.000Z"}, {"milestones", milestones}}.dump());
}

std::vector<std::string> ProvisionFixture::publisher_requests(const std::string& base) const {
  std::vector<std::string> lines;
  for (const std::string& url : publisher_.requests()) {
    // Requests to servers unknown to the publisher are not logged, so they are missing here
    // whatever the base.
    if (url.rfind(base, 0) == 0) lines.push_back(url);
  }
  return lines;
}

// Points the settings at a server the publisher does not know, so requests fail as unreachable.
// The cache and the PATH folder stay as they are, and the next driver_path() call is the first
// affected.
void ProvisionFixture::go_offline() {
  settings_.index_base = "https://offline.test/";
  settings_.legacy_base = "https://offline.test/";
  // The prefix has to change too, or the addresses could be refused as not allowed before the
  // connection fails.
  settings_.allowed_prefixes = {"https://offline.test/"};
}

fs::path ProvisionFixture::cache_folder() const { return cache_root() / "drivers" / platform::this_host().cache_folder; }

fs::path ProvisionFixture::cached_driver(const std::string& version) const {
  return cache_folder() / version / platform::this_host().executable;
}

fs::path ProvisionFixture::driver_on_path() const { return bin() / platform::this_host().executable; }

std::map<std::string, std::string> ProvisionFixture::cache_snapshot() {
  std::map<std::string, std::string> items;
  // Names start at "cache" and use forward slashes on every system, so snapshots from before and
  // after a run can be compared directly.
  snapshot(cache_root(), "cache", items);
  return items;
}

void ProvisionFixture::snapshot(const fs::path& folder, const std::string& name,
                                std::map<std::string, std::string>& items) {
  const auto entries = machine_.files.list(folder);
  // A folder that cannot be listed adds nothing, so a cache root not yet created gives an empty
  // map and no test failure.
  if (!entries) return;
  for (const fs::path& item : *entries) {
    if (item.filename() == "install.lock") continue;
    const std::string item_name = name + "/" + platform::utf8_string(item.filename());
    if (machine_.files.is_regular_file(item)) {
      const auto content = machine_.files.read_file(item);
      // Two layers are checked, the result and the optional value inside it, before the text is
      // taken.
      items[item_name] = content && *content ? **content : "(unreadable)";
    } else {
      // Folders get an entry of their own, so that an empty folder left behind shows up as well:
      // cache/drivers maps to "/", and its contents follow under cache/drivers/.
      items[item_name] = "/";
      snapshot(item, item_name, items);
    }
  }
}

}  // namespace tovikwap::drivers::testing

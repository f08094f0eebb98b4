/*
 * Finds a ChromeDriver for the browser and, when none is at hand, installs one in the cache. Each
 * call builds a fresh Provisioning, whose choose() learns the browser's version and tries the
 * shipped folder, the cache, PATH and a download, in that order. plan() only reports the choice,
 * while run() acts on it: resolve() names the archive, and install() takes the lock, fetches,
 * unpacks, has place() try the driver out and lists it last. The status kind unreachable travels
 * from fetch() back to run(), and it alone lets run() fall back to same_major().
 */
#include "drivers/manager.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "browser/endpoint.h"
#include "drivers/chrome_for_testing.h"
#include "drivers/driver_cache.h"
#include "drivers/lock_wait.h"
#include "drivers/package_records.h"
#include "drivers/version.h"
#include "drivers/zip_reader.h"
#include "http/http.h"
#include "platform/file_digest.h"
#include "platform/filesystem.h"
#include "platform/host.h"
#include "platform/installed_chrome.h"
#include "platform/program_search.h"

namespace tovikwap::drivers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Shifting by 20 counts in MiB, so 16u << 20 is 16,777,216 bytes. The first two limits go to the
// HTTP client for a response body, the third to extract_entry() for the unpacked driver.
constexpr std::size_t max_index_bytes = 16u << 20;
constexpr std::size_t max_archive_bytes = 64u << 20;
constexpr std::uint64_t max_driver_bytes = 256u << 20;
// This and archive_timeout each cover a whole fetch() with all its redirects, while
// version_timeout applies to each single run of a program with --version.
constexpr auto index_timeout = 60s;
constexpr auto archive_timeout = 5min;
constexpr auto version_timeout = 20s;
// Longer than one install can take (archive_timeout plus the check).
constexpr auto lock_timeout = 6min;
constexpr auto lock_poll = 100ms;
constexpr int max_redirects = 5;

// No answer came from the publisher, or only a refusal by it or a proxy on
// the way: a driver at hand of the browser's major may then serve instead.
Status unreachable(std::string message) { return Status::failure(std::move(message), Status::Kind::unreachable); }

// The version is what the driver itself printed for --version, not one taken from its path.
struct LocalDriver {
  std::string path;
  Version version;
};

std::string as_result(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  // Normalizing works on the text alone, so "/a/b/../c" becomes "/a/c" without a look at links. If
  // no absolute path can be made, the path is used as given.
  return platform::utf8_string((error ? path : absolute).lexically_normal());
}

// Does the work of one plan() or driver_path() call. It keeps references to everything it is
// given, the settings included, so it must not outlive the manager that creates it.
class Provisioning {
 public:
  Provisioning(platform::Subprocesses& subprocesses, platform::Clock& clock, platform::LocalPorts& ports,
               const http::ClientFactory& http, platform::FileSystem& files, const ManagerSettings& settings)
      : subprocesses_(subprocesses),
        clock_(clock),
        ports_(ports),
        http_(http),
        files_(files),
        settings_(settings),
        host_(platform::this_host()) {
    // Without a cache a driver on PATH may still serve; only an install
    // needs it.
    if (const auto root = settings_.cache_root()) {
      cache_.emplace(files_, *root / "drivers" / platform::utf8_path(host_.cache_folder), host_.executable);
    } else {
      // The reason is kept instead of returned, and comes out only when plan() or install() finds
      // that a download would need the cache.
      no_cache_ = root.status().message();
    }
  }

  // Where the driver comes from, before anything is fetched or written.
  struct Choice {
    Version browser;
    DriverSource source;
    std::string path;  // the cache folder for a download
    // Filled in even when its build does not match, so that run() can fall back to it without
    // searching PATH and running it again. It stays empty for a shipped or cached choice, where
    // PATH is not searched.
    std::optional<LocalDriver> on_path;
  };

  Result<Choice> choose() {
    const auto found = browser_version();
    if (!found) return found.status();
    const Version& browser = *found;
    // The branch is entered both on failure and when a driver was found; only the answer that no
    // folder is shipped goes on to the other sources. A shipped folder without a fitting driver
    // therefore ends the search.
    if (const auto shipped = shipped_driver(browser); !shipped || *shipped) {
      if (!shipped) return shipped.status();
      return Choice{browser, DriverSource::shipped, (*shipped)->path, std::nullopt};
    }
    if (cache_) {
      // The lookup may note a moved stamp in memory but writes nothing, which keeps choose()
      // usable for plan(). run() saves the note afterwards.
      if (const auto cached = cache_->for_browser(browser)) {
        return Choice{browser, DriverSource::cache, as_result(cache_->executable_path(*cached)), std::nullopt};
      }
    }
    std::optional<LocalDriver> on_path = driver_on_path();
    // A matching build is asked for here: for browser 120.0.6099.109, driver 120.0.6099.71 on PATH
    // is taken, while 120.0.6100.10 leads to a download and is only held in reserve.
    if (on_path && on_path->version.same_build(browser)) {
      return Choice{browser, DriverSource::path, on_path->path, on_path};
    }
    return Choice{browser, DriverSource::download, cache_ ? as_result(cache_->folder()) : std::string(), on_path};
  }

  Result<DriverPlan> plan() {
    const auto choice = choose();
    if (!choice) return choice.status();
    // Without a cache the path in the choice is empty, so the stored reason is answered in place
    // of a plan that leads nowhere.
    if (choice->source == DriverSource::download && !cache_) return Status::failure(no_cache_);
    return DriverPlan{choice->source, choice->path, choice->browser.to_string()};
  }

  Result<std::string> run() {
    const auto choice = choose();
    if (!choice) return choice.status();
    // A shipped driver returns before any step that writes to the cache.
    if (choice->source == DriverSource::shipped) return choice->path;
    if (choice->source == DriverSource::cache) keep_new_stamps();
    if (choice->source != DriverSource::download) return choice->path;
    const Version& browser = choice->browser;
    const Result<DriverDownload> download = resolve(browser);
    // A failure of resolve() is carried over into `installed`, so the tests below treat both steps
    // alike.
    const Result<std::string> installed = download ? install(*download, browser) : download.status();
    if (installed) return *installed;
    // Other failures, such as a lock held too long or a driver of the wrong version, are reported
    // even when a driver of the same major is at hand.
    if (installed.status().kind() != Status::Kind::unreachable) return installed.status();
    if (auto fallback = same_major(browser, choice->on_path)) return *fallback;
    return Status::failure("no ChromeDriver for Chrome " + browser.to_string() +
                           " is at hand and none could be fetched: " + installed.status().message() + refusals());
  }

 private:
  // --- The browser -------------------------------------------------------

  Result<Version> browser_version() {
    // A browser that already answers comes first, since it may be of another version than the one
    // installed.
    if (auto running = running_browser_version()) return *running;
    if (settings_.recorded_browser_version) {
      if (const auto recorded = settings_.recorded_browser_version()) {
        // A record in which no version can be found does not end the search; the browser commands
        // are tried next.
        if (auto version = find_version(*recorded)) return *version;
      }
    }
    for (const std::string& command : settings_.browser_commands) {
      const auto path = find_on_path(command);
      if (!path) continue;
      // The package records are asked before the command is run, which spares starting the browser
      // when they know its version.
      if (auto packaged = packaged_browser_version(files_, platform::utf8_path(settings_.package_records),
                                                   platform::utf8_path(*path))) {
        return *packaged;
      }
      const auto output = subprocesses_.capture_output(*path, {"--version"}, version_timeout);
      if (!output) continue;
      if (auto version = find_version(*output)) return *version;
    }
    return Status::failure(std::string("cannot tell which ChromeDriver to use: no browser answers on ") +
                           browser::kDebuggerAddress + " and no installed Google Chrome or Chromium was found");
  }

  std::optional<Version> running_browser_version() {
    const browser::Endpoint endpoint = browser::read_version(ports_);
    // Something other than a browser may answer on the port; that counts as no running browser,
    // and the search goes on.
    if (!endpoint.is_browser()) return std::nullopt;
    return find_version(endpoint.found);
  }

  // --- Drivers at hand ---------------------------------------------------

  // The shipped driver for the browser: one of its build, else the newest of
  // its major. nullopt where no drivers folder is shipped; a failure, naming
  // what the folder holds, where one is and holds no driver for the browser.
  Result<std::optional<LocalDriver>> shipped_driver(const Version& browser) {
    if (settings_.shipped_folder.empty()) return std::optional<LocalDriver>();
    const fs::path folder = platform::utf8_path(settings_.shipped_folder);
    const auto facts = files_.facts_not_following_links(folder);
    // Like an empty setting, a folder that is missing or cannot be examined counts as not shipped,
    // so the other sources stay open.
    if (!facts || !facts->exists) return std::optional<LocalDriver>();
    std::vector<fs::path> candidates{folder / platform::utf8_path(host_.executable)};
    if (const auto items = files_.list(folder)) {
      // The driver may lie in the folder itself or one level down, as in drivers/chromedriver or
      // drivers/120/chromedriver. An item that is a plain file yields a path that the loop below
      // skips.
      for (const fs::path& item : *items) candidates.push_back(item / platform::utf8_path(host_.executable));
    }
    std::optional<LocalDriver> best;
    std::string held;
    for (const fs::path& candidate : candidates) {
      if (!files_.is_regular_file(candidate)) continue;
      const std::string path = as_result(candidate);
      const auto output = subprocesses_.capture_output(path, {"--version"}, version_timeout);
      const auto version = output ? find_version(*output) : std::nullopt;
      // Drivers of other majors and those that do not run are noted too, so the failure message
      // can say what the folder holds.
      held += (held.empty() ? "" : ", ") + path + (version ? " (" + version->to_string() + ")" : " (does not run)");
      if (!version || version->major() != browser.major()) continue;
      // A driver of the browser's build beats any other, and between two of equal standing the
      // newer wins. For browser 120.0.6099.109, 120.0.6099.71 is preferred to 120.0.6100.10
      // although it is older. Equal versions leave the first one found, so the folder's own driver
      // goes before those in subfolders.
      const bool better = !best || (version->same_build(browser) && !best->version.same_build(browser)) ||
                          (version->same_build(browser) == best->version.same_build(browser) &&
                           best->version < *version);
      if (better) best = LocalDriver{path, *version};
    }
    if (best) return best;
    return Status::failure("the drivers folder beside the program (" + as_result(folder) +
                           ") holds no ChromeDriver for Chrome " + browser.to_string() + " (it holds " +
                           (held.empty() ? std::string("none") : held) + "), and a program with that folder takes " +
                           "its driver from there alone: put the " + host_.executable + " of Chrome " +
                           std::to_string(browser.major()) + " from Chrome for Testing there");
  }

  std::optional<std::string> find_on_path(const std::string& name) const {
    const auto found = platform::find_in_folders(
        platform::path_folders(settings_.search_path), name,
        [&](const std::string& path) { return files_.is_regular_file(platform::utf8_path(path)); });
    if (!found) return std::nullopt;
    return platform::utf8_string(platform::utf8_path(*found).lexically_normal());
  }

  std::optional<LocalDriver> driver_on_path() {
    const auto path = find_on_path(host_.executable);
    if (!path) return std::nullopt;
    const auto output = subprocesses_.capture_output(*path, {"--version"}, version_timeout);
    // A driver that does not run or prints no version is treated as if there were none on PATH.
    if (!output) return std::nullopt;
    const auto version = find_version(*output);
    if (!version) return std::nullopt;
    return LocalDriver{*path, *version};
  }

  std::optional<std::string> same_major(const Version& browser, const std::optional<LocalDriver>& on_path) {
    std::optional<Version> cached;
    if (cache_) {
      // Another process may have installed a driver since the constructor read the index. The
      // reload also drops earlier verdicts, so the files are looked at afresh.
      cache_->reload();
      cached = cache_->newest_of_major(browser.major());
    }
    const bool path_fits = on_path && on_path->version.major() == browser.major();
    // The cached driver wins a tie, and the one on PATH only when it is strictly newer: with
    // 120.0.6099.71 cached, 120.0.6100.10 on PATH is taken.
    if (cached && (!path_fits || on_path->version <= *cached)) return as_result(cache_->executable_path(*cached));
    if (path_fits) return on_path->path;
    return std::nullopt;
  }

  // Spares the next jobs the digest of a driver whose stamp moved. Only when
  // the lock is free at once: a lost update costs time, not safety.
  void keep_new_stamps() {
    // With nothing to save, the lock is not even tried, so an ordinary cache hit does not get in
    // the way of an install.
    if (!cache_->has_new_stamps()) return;
    const auto lock = files_.lock(cache_->lock_path());
    if (!lock->try_take().ok()) return;
    (void)cache_->keep_new_stamps();
  }

  // Why a driver of the cache was passed over, for the final message.
  std::string refusals() const {
    if (!cache_) return "";
    std::string text;
    // run() calls this after same_major(), whose reload emptied the list, so the paths named are
    // those refused among the drivers of the browser's major.
    for (const fs::path& path : cache_->refused()) {
      text +=
          "; " + platform::utf8_string(path) + " is not the ChromeDriver this program installed there and was not run";
    }
    return text;
  }

  // --- The publisher -----------------------------------------------------

  bool allowed(const std::string& url) const {
    // rfind() with position 0 can match only at the start, which makes this a prefix test. With no
    // prefixes configured, every fetch is refused.
    return std::any_of(settings_.allowed_prefixes.begin(), settings_.allowed_prefixes.end(),
                       [&](const std::string& prefix) { return url.rfind(prefix, 0) == 0; });
  }

  // Follows redirects by hand, each only to an allowed address. A redirect
  // elsewhere (a captive portal, say) or a refusal (403, or a proxy's 407)
  // counts as not reaching the publisher.
  Result<std::string> fetch(std::size_t max_body, const std::string& url, std::chrono::milliseconds timeout,
                             const std::string& what) {
    if (!allowed(url)) {
      // A forbidden first address is a plain failure, unlike a forbidden redirect below, so run()
      // does not fall back to another driver because of it.
      return Status::failure("refused to fetch " + what + " from " + url +
                             ": not an address of ChromeDriver's publisher");
    }
    http::Options options;
    options.https_only = true;
    options.max_body = max_body;
    const auto client = http_(options);
    // One deadline covers all hops: of a 60-second limit, a first answer that takes 45 seconds
    // leaves 15 for the next request.
    const auto deadline = clock_.now() + timeout;
    std::string address = url;
    for (int redirects = 0;; ++redirects) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_.now());
      if (left <= 0ms) return unreachable("fetching " + what + " failed: no answer within the time limit");
      auto exchanged = client->send({"GET", address, "", left});
      if (!exchanged) return unreachable("fetching " + what + " failed: " + exchanged.status().message());
      http::Response& response = *exchanged;
      const std::string answered = "fetching " + what + " failed: " + address + " answered HTTP " +
                                   std::to_string(response.status);
      if (response.status == 403 || response.status == 407 || response.status >= 500) return unreachable(answered);
      if (response.status >= 300 && response.status < 400 && !response.location.empty()) {
        if (!allowed(response.location)) {
          return unreachable(answered + " to " + response.location + ", not an address of ChromeDriver's publisher");
        }
        // The count starts at 0, so five redirects are followed and a sixth ends the fetch, after
        // six requests in all.
        if (redirects == max_redirects) {
          return unreachable(answered + " after " + std::to_string(redirects) + " redirects");
        }
        address = response.location;
        continue;
      }
      // Any other status, such as 404 or a redirect without a location, is a definite answer. It
      // is not marked unreachable, so run() reports it instead of falling back.
      if (response.status != 200) return Status::failure(answered);
      return std::move(response.body);
    }
  }

  using IndexSearch = Result<std::optional<DriverDownload>> (*)(std::string_view, const Version&,
                                                                const std::vector<std::string>&, const std::string&);

  // The driver that the index at `url` names for the browser; nullopt when
  // it names none.
  Result<std::optional<DriverDownload>> look_up(const std::string& url, const std::string& what, IndexSearch search,
                                                 const Version& browser) {
    const auto index = fetch(max_index_bytes, url, index_timeout, what);
    if (!index) return index.status();
    // The search gets the host's platforms in their order of preference, together with the name of
    // the file to find in the archive.
    return search(*index, browser, host_.platforms, host_.executable);
  }

  Result<DriverDownload> resolve(const Version& browser) {
    // Major 114 still goes to the legacy storage, and 115 is the first to use the indexes.
    if (browser.major() < first_chrome_for_testing_major) {
      const std::string url = legacy_latest_release_url(settings_.legacy_base, browser.major());
      const auto answer = fetch(max_index_bytes, url, index_timeout, "the latest ChromeDriver release");
      if (!answer) return answer.status();
      return legacy_download(*answer, browser.major(), settings_.legacy_base, host_.legacy_platform, host_.executable);
    }
    const auto by_build = look_up(builds_index_url(settings_.index_base), "the Chrome for Testing index of builds",
                                  find_for_build, browser);
    // Only an index that was read and lists no driver for the build leads on to the milestones; a
    // failed fetch ends here with its own status.
    if (!by_build) return by_build.status();
    if (*by_build) return **by_build;
    const auto by_milestone = look_up(milestones_index_url(settings_.index_base),
                                      "the Chrome for Testing index of milestones", find_for_milestone, browser);
    if (!by_milestone) return by_milestone.status();
    if (*by_milestone) return **by_milestone;
    std::string platforms;
    for (const std::string& platform : host_.platforms) platforms += (platforms.empty() ? "" : " or ") + platform;
    return Status::failure("Chrome for Testing publishes no ChromeDriver for Chrome " + browser.to_string() +
                           " (build " + browser.build() + ", milestone " + std::to_string(browser.major()) + ") for " +
                           platforms);
  }

  // --- Installing --------------------------------------------------------

  Result<std::unique_ptr<platform::FileLock>> lock_cache() {
    const std::string path = platform::utf8_string(cache_->lock_path());
    auto held = files_.lock(cache_->lock_path());
    const Status waited = wait_for_lock(
        clock_, [&] { return held->try_take(); }, lock_poll, lock_timeout);
    // Busy is left only when the time limit ran out, since wait_for_lock() goes on trying for as
    // long as it gets that answer.
    if (waited.kind() == Status::Kind::busy) {
      return Status::failure("another process has held the lock on the driver cache (" + path + ") for over " +
                             std::to_string(std::chrono::duration_cast<std::chrono::minutes>(lock_timeout).count()) +
                             " minutes");
    }
    if (!waited.ok()) return Status::failure("cannot lock the driver cache: " + waited.message());
    // The caller has to keep the returned object for as long as it works on the cache.
    return held;
  }

  Result<std::string> install(const DriverDownload& download, const Version& browser) {
    // The major is compared once more before anything is created or fetched, whichever listing the
    // download came from.
    if (download.version.major() != browser.major()) {
      return Status::failure("the publisher offers ChromeDriver " + download.version.to_string() + " for Chrome " +
                             browser.to_string() + ", whose major version differs");
    }
    if (!cache_) return Status::failure(no_cache_);
    // The lock file lies in this folder, so the folder has to exist before the lock can be tried.
    if (const Status made = files_.make_folders(cache_->folder()); !made.ok()) {
      return Status::failure("cannot create the driver cache " + platform::utf8_string(cache_->folder()) + ": " +
                             made.message());
    }
    // Held until the function returns, so the download happens under the lock too. A second
    // process waits and then finds the driver by has() instead of fetching it again.
    const auto lock = lock_cache();
    if (!lock) return lock.status();
    remove_leftovers();
    // Another process may have installed it while this one waited.
    cache_->reload();
    if (cache_->has(download.version)) {
      // Should the note fail, it still serves; only the note that it serves
      // this browser build is lost.
      (void)cache_->record(download.version, browser);
      return as_result(cache_->executable_path(download.version));
    }
    const auto archive = fetch(max_archive_bytes, download.url, archive_timeout, "ChromeDriver");
    if (!archive) return archive.status();
    const auto driver = extract_entry(*archive, download.entry, max_driver_bytes);
    if (!driver) return driver.status();
    // The file is put in place before it is listed. A process that dies between the two leaves an
    // unlisted driver, which is not served and which the next install of that version replaces.
    if (const Status placed = place(*driver, download.version); !placed.ok()) return placed;
    // The digest is taken from the bytes in memory, so the index describes what was unpacked and
    // not whatever may stand at the path by now.
    const auto digest = platform::sha256_hex(*driver);
    if (const Status listed = digest ? cache_->add(download.version, *digest, browser) : digest.status();
        !listed.ok()) {
      // Unlisted, it would never be served: the cache stays as it was.
      (void)files_.remove(cache_->executable_path(download.version));
      (void)files_.remove(cache_->executable_path(download.version).parent_path());
      return listed;
    }
    return as_result(cache_->executable_path(download.version));
  }

  // What a process that died while installing left behind. Only the holder
  // of the lock stages files, so nothing here is in use.
  void remove_leftovers() {
    const auto items = files_.list(cache_->folder());
    // Clearing up is optional: when the folder cannot be listed, the install goes ahead and the
    // leftovers stay.
    if (!items) return;
    for (const fs::path& item : *items) {
      const std::string name = platform::utf8_string(item.filename());
      // The patterns follow the names that place() and DriverCache::write() give their temporary
      // items. "index.json" itself has no dot after "json" and does not match, nor does
      // "install.lock".
      const bool staging = name.rfind(".staging-", 0) == 0;
      const bool index_draft = name.rfind("index.json.", 0) == 0 && name.size() > 4 &&
                               name.compare(name.size() - 4, 4, ".tmp") == 0;
      if (staging || index_draft) (void)files_.remove_all(item);
    }
  }

  // Writes the driver to a folder of its own, checks that it runs and is the
  // expected version, and only then renames it into the cache.
  Status place(const std::string& driver, const Version& expected) {
    // Staging inside the cache folder keeps the final rename within one file system.
    const fs::path staging = cache_->folder() / platform::utf8_path(unique_name(".staging-"));
    // Set up before the folder is made, so that every return below clears the staging folder,
    // however far the work got. After a successful rename only the emptied folder is left to
    // remove.
    struct RemoveOnExit {
      platform::FileSystem& files;
      fs::path folder;
      ~RemoveOnExit() { (void)files.remove_all(folder); }
    } cleanup{files_, staging};

    if (const Status made = files_.make_folders(staging); !made.ok()) {
      return Status::failure("cannot create " + platform::utf8_string(staging) + ": " + made.message());
    }
    const fs::path staged = staging / platform::utf8_path(host_.executable);
    if (!files_.write(staged, driver).ok()) {
      return Status::failure("cannot write the downloaded ChromeDriver to " + platform::utf8_string(staged));
    }
    // This has to come before the trial run below, since a newly written file need not be
    // executable.
    if (const Status made = files_.make_executable(staged); !made.ok()) {
      return Status::failure("cannot make " + platform::utf8_string(staged) + " executable: " + made.message());
    }

    const auto output = subprocesses_.capture_output(platform::utf8_string(staged), {"--version"}, version_timeout);
    if (!output) return Status::failure("the downloaded ChromeDriver " + expected.to_string() + " does not run");
    const auto version = find_version(*output);
    // The whole version must agree, not just the build, because the driver's folder and its index
    // entry are named for the expected version.
    if (!version || *version != expected) {
      return Status::failure("the downloaded ChromeDriver says it is version " +
                             (version ? version->to_string() : "(none)") + ", not " + expected.to_string());
    }

    // Whatever was at the target is replaced: it was not what this program
    // installed, or it would have been served.
    const fs::path target = cache_->executable_path(expected);
    // The version's folder is made only now, so a driver that failed its trial leaves no empty
    // folder behind.
    if (const Status made = files_.make_folders(target.parent_path()); !made.ok()) {
      return Status::failure("cannot create " + platform::utf8_string(target.parent_path()) + ": " + made.message());
    }
    if (const Status moved = files_.rename(staged, target); !moved.ok()) {
      // Only a folder made just now is empty; what was there stays.
      (void)files_.remove(target.parent_path());
      return Status::failure("cannot move ChromeDriver into " + platform::utf8_string(target) + ": " + moved.message());
    }
    return Status();
  }

  platform::Subprocesses& subprocesses_;
  platform::Clock& clock_;
  platform::LocalPorts& ports_;
  const http::ClientFactory& http_;
  platform::FileSystem& files_;
  const ManagerSettings& settings_;
  const platform::Host& host_;
  // Empty when the settings give no cache root; no_cache_ then holds the reason. Code that uses it
  // tests for that first or runs only after a cached choice or in an install that has already
  // tested it.
  std::optional<DriverCache> cache_;
  std::string no_cache_;
};

}  // namespace

ManagerSettings publisher_settings() {
  // Only what depends on this machine is filled in here; the addresses, the allowed prefixes and
  // the rest keep the defaults of ManagerSettings.
  ManagerSettings settings;
  // The function is stored, not called: browser_version() asks it only when no running browser has
  // given a version.
  settings.recorded_browser_version = platform::recorded_chrome_version;
  settings.browser_commands = platform::this_host().browser_commands;
  settings.package_records = platform::this_host().package_records;
  settings.search_path = platform::path_variable();
  return settings;
}

// The client factory and the settings are moved in and owned, while the other arguments are kept
// as references and must outlive the manager.
ChromeDriverManager::ChromeDriverManager(platform::Subprocesses& subprocesses, platform::Clock& clock,
                                         platform::LocalPorts& ports, http::ClientFactory http,
                                         platform::FileSystem& files, ManagerSettings settings)
    : subprocesses_(subprocesses),
      clock_(clock),
      ports_(ports),
      http_(std::move(http)),
      files_(files),
      settings_(std::move(settings)) {}

Result<std::string> ChromeDriverManager::driver_path() {
  // Starting afresh on each call means that the index is read and the browser's version asked
  // again, so changes between two calls are noticed.
  return Provisioning(subprocesses_, clock_, ports_, http_, files_, settings_).run();
}

Result<DriverPlan> ChromeDriverManager::plan() {
  return Provisioning(subprocesses_, clock_, ports_, http_, files_, settings_).plan();
}

std::unique_ptr<DriverManager> make_driver_manager(platform::Platform& platform) {
  ManagerSettings settings = publisher_settings();
  // An empty answer leaves shipped_folder as the settings have it, and no path is built from an
  // unknown program folder.
  if (const std::string folder = platform.files.program_folder(); !folder.empty()) {
    settings.shipped_folder = platform::utf8_string(platform::utf8_path(folder) / "drivers");
  }
  // The manager refers to parts of `platform`, which therefore has to outlive the object returned.
  return std::make_unique<ChromeDriverManager>(platform.subprocesses, platform.clock, platform.local_ports,
                                               http::make_client, platform.files, std::move(settings));
}

}  // namespace tovikwap::drivers

// Provisioning in-process on a fake machine: the file system in memory,
// programs that print their file's content, a virtual clock. Test drivers
// are files that print a version, packed into zips by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_filesystem.h"
#include "platform/filesystem.h"
#include "platform/host.h"
#include "provision_fixture.h"

namespace tovikwap::drivers::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ::tovikwap::testing::FakeFileSystem;

#ifdef _WIN32
const fs::path fake_root = L"C:\\tw";
#else
const fs::path fake_root = "/tw";
#endif

// Time passes only when the program waits.
class VirtualClock final : public platform::Clock {
 public:
  TimePoint now() override { return now_; }
  void sleep_for(std::chrono::milliseconds duration) override { now_ += duration; }
  platform::LocalTime local_time() override { return {}; }

 private:
  TimePoint now_{};
};

// Runs the files of a FakeFileSystem: a program prints its file's content. A file
// that is missing or not executable does not start; one that holds `crashes`
// ends with a failure. What every program that started printed is kept.
class FakePrograms final : public platform::Subprocesses {
 public:
  static constexpr const char* crashes = "(crashes)";

  explicit FakePrograms(FakeFileSystem& files) : files_(files) {}

  Result<std::unique_ptr<platform::ChildProcess>> start(const std::string& executable,
                                                        const std::vector<std::string>&) override {
    return Status::failure("the driver manager keeps no process running, yet started " + executable);
  }

  Result<std::string> capture_output(const std::string& executable, const std::vector<std::string>&,
                                     std::chrono::milliseconds) override {
    const auto content = files_.content(platform::utf8_path(executable));
    if (!content || !files_.executable(platform::utf8_path(executable))) {
      return Status::failure("cannot start " + executable);
    }
    printed.push_back(*content);
    if (*content == crashes) return Status::failure(executable + " ended with exit status 3");
    return *content + "\n";
  }

  std::vector<std::string> printed;

 private:
  FakeFileSystem& files_;
};

struct FakeMachine {
  FakeFileSystem files;
  FakePrograms programs{files};
  VirtualClock clock;
};

class ProvisionTest : protected FakeMachine, public ProvisionFixture {
 protected:
  ProvisionTest()
      : ProvisionFixture({files, programs, clock, fake_root, [](const std::string& line) { return line; }}) {}

  bool exists(const fs::path& path) {
    const auto facts = files.facts_not_following_links(path);
    return facts && facts->exists;
  }
};

// --- Resolution --------------------------------------------------------------

TEST_F(ProvisionTest, InstallsTheDriverOfTheRunningBrowsersBuildThenServesItFromTheCache) {
  // The running browser wins over the installed one.
  publisher_.put(browser_endpoint, R"({"Browser": "HeadlessChrome/156.0.8078.149", "Protocol-Version": "1.3"})");
  install_browser("155.0.7000.1");
  publish_builds({{"156.0.8078", entry("156.0.8078.149", archive_url("156.0.8078.149"))},
                  {"155.0.7000", entry("155.0.7000.1", archive_url("155.0.7000.1"))}});
  publish_driver("156.0.8078.149");

  const std::string path = provision();
  EXPECT_EQ(path, shown(cached_driver("156.0.8078.149")));
  const auto output = programs.capture_output(path, {"--version"}, 5s);
  ASSERT_TRUE(output) << output.status().message();
  EXPECT_NE(output->find("ChromeDriver 156.0.8078.149"), std::string::npos);
  // Only the driver leaves the archive; nothing of the install is left over.
  std::vector<std::string> names;
  for (const auto& [name, content] : files.tree(cache_folder())) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"156.0.8078.149", "156.0.8078.149/" + platform::this_host().executable,
                                             "index.json", "install.lock"}));
  EXPECT_EQ(publisher_requests().size(), 2u);

  // A cache hit makes no request to the publisher at all.
  EXPECT_EQ(provision(), path);
  EXPECT_EQ(publisher_requests().size(), 2u);
}

TEST_F(ProvisionTest, FallsBackToTheMilestoneAndRemembersTheChoice) {
  install_browser("156.0.9000.1");
  publish_builds({{"156.0.8078", entry("156.0.8078.149", archive_url("156.0.8078.149"))}});
  publish_milestones({{"156", entry("156.0.8078.149", archive_url("156.0.8078.149"))}});
  publish_driver("156.0.8078.149");

  EXPECT_EQ(provision(), shown(cached_driver("156.0.8078.149")));
  const auto requests = publisher_requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[1].find("latest-versions-per-milestone-with-downloads.json"), std::string::npos);

  EXPECT_EQ(provision(), shown(cached_driver("156.0.8078.149")));
  EXPECT_EQ(publisher_requests().size(), 3u);
}

TEST_F(ProvisionTest, FailsClearlyWhenNoDriverIsPublishedForTheBrowser) {
  install_browser("156.0.8078.149");
  const struct {
    const char* what;
    json builds;
    json milestones;
  } cases[] = {
      {"neither lists it", {{"155.0.7000", entry("155.0.7000.1", archive_url("155.0.7000.1"))}}, json::object()},
      {"listed without a driver", {{"156.0.8078", entry("156.0.8078.149", "")}}, {{"156", entry("156.0.8078.149", "")}}},
      {"milestone of another major", json::object(), {{"156", entry("155.0.7000.1", archive_url("155.0.7000.1"))}}},
  };
  publish_driver("155.0.7000.1");
  for (const auto& c : cases) {
    publish_builds(c.builds);
    publish_milestones(c.milestones);
    EXPECT_NE(failure().find("publishes no ChromeDriver for Chrome 156.0.8078.149"), std::string::npos)
        << c.what << ": " << failure();
    EXPECT_TRUE(cache_snapshot().empty()) << c.what;
  }
}

TEST_F(ProvisionTest, UsesTheLegacyStorageBeforeChrome115) {
  install_browser("114.0.5735.199");
  publisher_.put(publisher_base + "LATEST_RELEASE_114", "114.0.5735.90");
  publisher_.put(publisher_base + "114.0.5735.90/chromedriver_" + platform::this_host().legacy_platform + ".zip",
                 make_zip({{.name = platform::this_host().executable, .content = driver_line("114.0.5735.90")}}));
  EXPECT_EQ(provision(), shown(cached_driver("114.0.5735.90")));

  install_browser("99.0.4844.51");  // nothing published
  EXPECT_NE(failure().find("HTTP 404"), std::string::npos) << failure();
}

TEST_F(ProvisionTest, FailsClearlyWithoutABrowser) {
  settings_.browser_commands = {"google-chrome", "chromium"};
  EXPECT_NE(failure().find("no installed Google Chrome or Chromium was found"), std::string::npos) << failure();
}

// --- Installing safely ---------------------------------------------------------

TEST_F(ProvisionTest, RefusesBadDownloadsAndLeavesTheCacheAsItWas) {
  const std::string version = "156.0.8078.149";
  const ZipItem good{.name = driver_entry(), .content = driver_line(version)};
  const std::string zip_path = "archives/" + version + "/chromedriver-" + platform::this_host().platforms.front() + ".zip";
  const struct {
    const char* what;
    std::vector<ZipItem> items;
    std::string url;
    std::string says;
  } cases[] = {
      {"entry with ../", {good, {.name = "chromedriver-linux64/../../evil", .content = "x"}}, "", "leaves its folder"},
      {"absolute entry", {good, {.name = "/tmp/evil", .content = "x"}}, "", "leaves its folder"},
      {"drive entry", {good, {.name = "C:/evil.exe", .content = "x"}}, "", "leaves its folder"},
      {"link as driver", {{.name = driver_entry(), .content = "/bin/sh", .symlink = true}}, "", "link"},
      {"notices where the driver belongs",
       {{.name = "chromedriver-linux64/THIRD_PARTY_NOTICES.chromedriver", .content = driver_line(version)}},
       "",
       "does not hold " + driver_entry()},
      {"driver of another version", {{.name = driver_entry(), .content = driver_line("156.0.8078.148")}}, "",
       "says it is version 156.0.8078.148"},
      {"driver that does not run", {{.name = driver_entry(), .content = FakePrograms::crashes}}, "", "does not run"},
      {"truncated archive", {good}, publisher_base + "archives/truncated.zip", "not a complete zip archive"},
      {"body cut short", {good}, publisher_base + "archives/cut.zip", "fetching ChromeDriver failed"},
      {"archive missing", {good}, publisher_base + "archives/nothing.zip", "HTTP 404"},
      {"plain http", {good}, plain_base + zip_path, "not an address of ChromeDriver's publisher"},
      {"another host", {good}, elsewhere_base + zip_path, "not an address of ChromeDriver's publisher"},
  };
  const std::string whole = make_zip({good});
  publisher_.put(publisher_base + "archives/truncated.zip", whole.substr(0, whole.size() - 10));
  publisher_.put_cut(publisher_base + "archives/cut.zip", whole);
  install_browser(version);
  put_driver_in_cache("155.0.7000.1");
  const auto before = cache_snapshot();
  for (const auto& c : cases) {
    publish_archive(version, c.items);
    publish_builds({{"156.0.8078", entry(version, c.url.empty() ? archive_url(version) : c.url)}});
    const std::string message = failure();
    EXPECT_NE(message.find(c.says), std::string::npos) << c.what << ": " << message;
    EXPECT_EQ(cache_snapshot(), before) << c.what;
  }
}

// What the disk refuses stops the install with the system's reason, and the
// cache stays as it was: a driver whose index entry could not be written is
// taken out again, as it would never be served.
TEST_F(ProvisionTest, FailsClearlyWhenTheDiskRefusesAndLeavesTheCacheAsItWas) {
  using Operation = FakeFileSystem::Operation;
  const std::string version = "156.0.8078.149";
  const fs::path lock = cache_folder() / "install.lock";
  const struct {
    const char* what;
    Operation operation;
    fs::path path;
    std::string says;
  } cases[] = {
      {"cache folder", Operation::make_folders, cache_folder(),
       "cannot create the driver cache " + shown(cache_folder()) + ": refused"},
      {"lock", Operation::lock, lock, "cannot lock the driver cache: refused"},
      {"writing the driver", Operation::write, cache_folder(), "cannot write the downloaded ChromeDriver to "},
      {"making it executable", Operation::make_executable, cache_folder(), "executable: refused"},
      {"moving it into the cache", Operation::rename, cached_driver(version),
       "cannot move ChromeDriver into " + shown(cached_driver(version)) + ": refused"},
      {"its size", Operation::facts, cached_driver(version),
       "cannot read the size of " + shown(cached_driver(version)) + ": refused"},
      {"replacing the index", Operation::rename, cache_folder() / "index.json",
       "cannot replace the driver index " + shown(cache_folder() / "index.json") + ": refused"},
  };
  install_browser(version);
  publish_builds({{"156.0.8078", entry(version, archive_url(version))}});
  publish_driver(version);
  put_driver_in_cache("155.0.7000.1");
  const auto before = cache_snapshot();
  for (const auto& c : cases) {
    files.heal();
    files.fail(c.operation, c.path, "refused");
    const std::string message = failure();
    EXPECT_NE(message.find(c.says), std::string::npos) << c.what << ": " << message;
    EXPECT_EQ(cache_snapshot(), before) << c.what;
  }

  // Another process that holds the lock longer than an install can take.
  files.heal();
  files.hold_elsewhere(lock);
  const auto start = clock.now();
  EXPECT_EQ(failure(), "another process has held the lock on the driver cache (" + shown(lock) + ") for over 6 minutes");
  EXPECT_GE(clock.now() - start, 6min);
  EXPECT_EQ(cache_snapshot(), before);
}

// Each redirect is followed only to an address of the publisher; the other
// host here serves the archive, so only the check stops it.
TEST_F(ProvisionTest, FollowsRedirectsOnlyToThePublishersAddresses) {
  const std::string version = "156.0.8078.149";
  const std::string zip_path = "archives/" + version + "/chromedriver-" + platform::this_host().platforms.front() + ".zip";
  std::string chain = archive_url(version);
  for (int i = 0; i < 6; ++i) {
    const std::string hop = publisher_base + "chain/hop" + std::to_string(i);
    publisher_.redirect(hop, chain);
    chain = hop;
  }
  publisher_.redirect(publisher_base + "hop", archive_url(version));
  publisher_.redirect(publisher_base + "away", elsewhere_base + zip_path);
  publisher_.redirect(publisher_base + "down", plain_base + zip_path);
  const std::string refused = "not an address of ChromeDriver's publisher";
  const struct {
    const char* what;
    std::string url;
    std::string says;  // empty: served
  } cases[] = {
      {"to the publisher", publisher_base + "hop", ""},
      {"to another host", publisher_base + "away", refused},
      {"to plain http", publisher_base + "down", refused},
      {"six times", chain, "after 5 redirects"},
  };
  install_browser(version);
  publish_driver(version);
  for (const auto& c : cases) {
    ASSERT_TRUE(files.remove_all(cache_root()).ok());
    publish_builds({{"156.0.8078", entry(version, c.url)}});
    const std::string message = failure();
    if (c.says.empty()) {
      EXPECT_EQ(message, "(served " + shown(cached_driver(version)) + ")") << c.what;
    } else {
      EXPECT_NE(message.find(c.says), std::string::npos) << c.what << ": " << message;
      EXPECT_FALSE(exists(cache_folder() / version)) << c.what;
    }
  }
  EXPECT_TRUE(publisher_requests("https://elsewhere.test/").empty());
  EXPECT_TRUE(publisher_requests("http://publisher.test/").empty());
}

// Refused by the publisher or by a proxy on the way (or led elsewhere, as a
// captive portal does), or no answer in time, is not reaching it: a cached
// driver of the browser's major serves. A missing file is the publisher's
// answer and is told.
TEST_F(ProvisionTest, ARefusalOnTheWayFallsBackToACachedDriverOfTheMajor) {
  install_browser("156.0.8078.149");
  put_driver_in_cache("156.0.8000.5");
  const std::string builds = "latest-patch-versions-per-build-with-downloads.json";
  publisher_.refuse(publisher_base + "forbidden/" + builds, 403);
  publisher_.refuse(publisher_base + "proxy/" + builds, 407);
  publisher_.refuse(publisher_base + "failing/" + builds, 503);
  publisher_.redirect(publisher_base + "portal/" + builds, elsewhere_base + builds);
  publisher_.put_slow(publisher_base + "silent/" + builds, "{}", 2min);
  const struct {
    const char* what;
    std::string index_base;
  } cases[] = {
      {"publisher forbids", publisher_base + "forbidden/"},
      {"proxy wants a login", publisher_base + "proxy/"},
      {"publisher fails", publisher_base + "failing/"},
      {"led elsewhere", publisher_base + "portal/"},
      {"no answer in time", publisher_base + "silent/"},
  };
  for (const auto& c : cases) {
    settings_.index_base = c.index_base;
    EXPECT_EQ(failure(), "(served " + shown(cached_driver("156.0.8000.5")) + ")") << c.what;
  }
  settings_.index_base = publisher_base + "missing/";
  EXPECT_NE(failure().find("answered HTTP 404"), std::string::npos) << failure();
}

// A file at a cached driver's path that this program did not put there, with
// an index entry that lists it, never runs: the driver is installed again,
// or, offline, provisioning fails and says why.
TEST_F(ProvisionTest, NeverRunsAFileAtTheCachesPathThatItDidNotInstall) {
  const std::string version = "156.0.8078.149";
  const std::string planted = driver_line(version) + " planted";
  const struct {
    const char* what;
    bool listed_by_install;  // else by a hand-made entry without a digest
  } cases[] = {{"written over an installed driver", true}, {"listed by hand", false}};
  install_browser(version);
  publish_builds({{"156.0.8078", entry(version, archive_url(version))}});
  publish_driver(version);
  const ManagerSettings online = settings_;
  for (const auto& c : cases) {
    ASSERT_TRUE(files.remove_all(cache_root()).ok());
    if (c.listed_by_install) {
      put_driver_in_cache(version);
    } else {
      write(cache_folder() / "index.json",
            R"({"drivers": [{"version": ")" + version + R"(", "browser_builds": ["156.0.8078"]}]})");
    }
    write(cached_driver(version), planted, true);

    go_offline();
    const std::string message = failure();
    EXPECT_NE(message.find(shown(cached_driver(version)) +
                           " is not the ChromeDriver this program installed there and was not run"),
              std::string::npos)
        << c.what << ": " << message;

    settings_ = online;
    EXPECT_EQ(provision(), shown(cached_driver(version))) << c.what;
    EXPECT_EQ(files.content(cached_driver(version)), driver_line(version)) << c.what;
    EXPECT_EQ(std::count(programs.printed.begin(), programs.printed.end(), planted), 0) << c.what;
  }
}

// A served driver whose stamp moved (copied back, touched) is read whole for
// its digest once: its new stamp is kept for the next jobs. While another
// process holds the lock, the job does not wait for it.
TEST_F(ProvisionTest, KeepsTheNewStampOfADriverThatStillServes) {
  const std::string version = "156.0.8078.149";
  install_browser(version);
  put_driver_in_cache(version);
  const std::string driver = FakeFileSystem::key(cached_driver(version));
  files.touch(cached_driver(version));
  files.hold_elsewhere(cache_folder() / "install.lock");
  const auto start = clock.now();
  EXPECT_EQ(provision(), shown(cached_driver(version)));
  EXPECT_EQ(provision(), shown(cached_driver(version)));
  EXPECT_EQ(clock.now(), start);
  EXPECT_EQ(files.digests().at(driver), 2);

  files.heal();
  EXPECT_EQ(provision(), shown(cached_driver(version)));
  EXPECT_EQ(provision(), shown(cached_driver(version)));
  EXPECT_EQ(files.digests().at(driver), 3);
}

// A driver whose stamp moved serves only once its digest matches: one whose
// digest cannot be computed is installed again.
TEST_F(ProvisionTest, InstallsAgainADriverWhoseDigestCannotBeComputed) {
  const std::string version = "156.0.8078.149";
  install_browser(version);
  publish_builds({{"156.0.8078", entry(version, archive_url(version))}});
  publish_driver(version);
  put_driver_in_cache(version);
  files.touch(cached_driver(version));
  files.fail(FakeFileSystem::Operation::sha256, cached_driver(version), "input/output error");
  EXPECT_EQ(provision(), shown(cached_driver(version)));
  const auto requests = publisher_requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), archive_url(version)), 1);
}

// The manager asks only for https: an index base of plain http fails in the
// client, before any request.
TEST_F(ProvisionTest, FetchesOnlyOverHttps) {
  install_browser("156.0.8078.149");
  publish_builds({{"156.0.8078", entry("156.0.8078.149", archive_url("156.0.8078.149"))}}, plain_base);
  publish_driver("156.0.8078.149");
  settings_.index_base = plain_base;
  settings_.allowed_prefixes = {"http://publisher.test/"};
  EXPECT_NE(failure().find("only https"), std::string::npos) << failure();
  EXPECT_TRUE(publisher_requests("http://publisher.test/").empty());
  EXPECT_TRUE(cache_snapshot().empty());
}

// --- Drivers at hand -------------------------------------------------------------

TEST_F(ProvisionTest, NeverServesADriverOfAnotherMajor) {
  install_browser("156.0.8078.149");
  put_driver_in_cache("155.0.7000.1");
  put_driver_on_path("157.0.1.1");
  go_offline();
  const std::string message = failure();
  EXPECT_NE(message.find("no ChromeDriver for Chrome 156.0.8078.149 is at hand"), std::string::npos) << message;
}

TEST_F(ProvisionTest, ServesTheNewestDriverOfTheSameMajorOffline) {
  install_browser("156.0.8078.149");
  put_driver_in_cache("156.0.8000.5");
  go_offline();
  EXPECT_EQ(provision(), shown(cached_driver("156.0.8000.5")));
  put_driver_on_path("156.0.8050.1");
  EXPECT_EQ(provision(), shown(driver_on_path()));
}

TEST_F(ProvisionTest, ServesADriverOnPathOfTheSameBuildWithoutTheNetwork) {
  install_browser("156.0.8078.149");
  put_driver_on_path("156.0.8078.100");
  go_offline();
  EXPECT_EQ(provision(), shown(driver_on_path()));
  EXPECT_TRUE(cache_snapshot().empty());
}

// A drivers folder beside the program (an IT department's, allowed by the
// same App Control rule as the program) is the only source: its driver of
// the browser's build, else the newest of its major, directly in it or one
// folder down (as Chrome for Testing's archive unpacks), with nothing
// fetched or cached and PATH left alone; one with no driver for the browser
// fails, naming what it holds.
TEST_F(ProvisionTest, ADriversFolderBesideTheProgramIsTheOnlySource) {
  const fs::path shipped = machine_.root / "program" / "drivers";
  settings_.shipped_folder = platform::utf8_string(shipped);
  install_browser("156.0.8078.149");
  publish_builds({{"156.0.8078", entry("156.0.8078.149", archive_url("156.0.8078.149"))}});
  publish_driver("156.0.8078.149");
  put_driver_on_path("156.0.8078.149");
  put_driver_in_cache("156.0.8078.149");
  const std::string& exe = platform::this_host().executable;
  write(shipped / exe, machine_.program(driver_line("155.0.7000.1")), true);
  write(shipped / "old" / exe, machine_.program(driver_line("156.0.7900.2")), true);
  write(shipped / ("chromedriver-" + platform::this_host().platforms.front()) / exe,
        machine_.program(driver_line("156.0.8078.100")), true);
  const auto snapshot = cache_snapshot();

  EXPECT_EQ(provision(), shown(shipped / ("chromedriver-" + platform::this_host().platforms.front()) / exe));
  ChromeDriverManager manager(programs, clock, publisher_.ports(), publisher_.factory(), files, settings_);
  const auto plan = manager.plan();
  ASSERT_TRUE(plan) << plan.status().message();
  EXPECT_EQ(plan->source, DriverSource::shipped);

  // Without one of the build, the newest of the major.
  ASSERT_TRUE(files.remove_all(shipped / ("chromedriver-" + platform::this_host().platforms.front())).ok());
  EXPECT_EQ(provision(), shown(shipped / "old" / exe));

  ASSERT_TRUE(files.remove_all(shipped / "old").ok());
  const std::string message = failure();
  EXPECT_EQ(message.rfind("the drivers folder beside the program (" + shown(shipped) +
                              ") holds no ChromeDriver for Chrome 156.0.8078.149 (it holds " + shown(shipped / exe) +
                              " (155.0.7000.1)), and a program with that folder takes its driver from there alone",
                          0),
            0u)
      << message;
  EXPECT_TRUE(publisher_requests().empty());
  EXPECT_EQ(cache_snapshot(), snapshot);
}

// The plan names the source that driver_path() then takes, and fetches and
// writes nothing, the browser's own version answer aside.
TEST_F(ProvisionTest, PlanNamesTheSourceWithoutFetchingOrWriting) {
  ChromeDriverManager manager(programs, clock, publisher_.ports(), publisher_.factory(), files, settings_);
  publisher_.put(browser_endpoint, R"({"Browser": "Chrome/156.0.8078.149"})");
  publish_builds({{"156.0.8078", entry("156.0.8078.149", archive_url("156.0.8078.149"))}});
  publish_driver("156.0.8078.149");

  auto plan = manager.plan();
  ASSERT_TRUE(plan) << plan.status().message();
  EXPECT_EQ(plan->source, DriverSource::download);
  EXPECT_EQ(plan->path, shown(cache_folder()));
  EXPECT_EQ(plan->browser_version, "156.0.8078.149");
  EXPECT_TRUE(publisher_requests().empty());
  EXPECT_TRUE(cache_snapshot().empty());

  put_driver_on_path("156.0.8078.100");
  plan = manager.plan();
  ASSERT_TRUE(plan) << plan.status().message();
  EXPECT_EQ(plan->source, DriverSource::path);
  EXPECT_EQ(plan->path, shown(driver_on_path()));
  EXPECT_EQ(*manager.driver_path(), plan->path);

  put_driver_in_cache("156.0.8078.149");
  plan = manager.plan();
  ASSERT_TRUE(plan) << plan.status().message();
  EXPECT_EQ(plan->source, DriverSource::cache);
  EXPECT_EQ(plan->path, shown(cached_driver("156.0.8078.149")));
  EXPECT_EQ(*manager.driver_path(), plan->path);
  EXPECT_TRUE(publisher_requests().empty());

  // Without a browser to go by, the plan fails as driver_path() would.
  publisher_.refuse(browser_endpoint, 404);
  ASSERT_TRUE(files.remove(driver_on_path()).ok());
  EXPECT_FALSE(manager.plan());
}

}  // namespace
}  // namespace tovikwap::drivers::testing

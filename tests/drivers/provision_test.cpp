// Provisioning in-process against a fake publisher (a table of addresses and
// their answers) with a real temporary folder as the user's cache. Test
// drivers are shell scripts that print a version, packed into zips by the
// test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "drivers/driver_cache.h"
#include "drivers/file_digest.h"
#include "drivers/manager.h"
#include "drivers/paths.h"
#include "http/http.h"
#include "platform/clock.h"
#include "platform/local_ports.h"
#include "platform/subprocess.h"
#include "zip_builder.h"

namespace tovikwap::drivers {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::make_zip;
using testing::ZipItem;

void write_file(const fs::path& path, const std::string& content, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  if (executable) fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string driver_script(const std::string& version) {
  return "#!/bin/sh\necho \"ChromeDriver " + version + " (0123abcd-refs/branch-heads/1@{#1})\"\n";
}

// The servers of the test: each address answers as put here; another address
// on one of the servers answers 404, and any other server cannot be reached.
// Its clients keep the promises of http.h: https_only and max_body hold, and
// a redirect comes back unfollowed.
class FakePublisher {
 private:
  struct Answer {
    long status = 200;
    std::string body;
    std::string location;
    bool cut = false;  // the connection breaks before the body is whole
    std::chrono::milliseconds pause{0};
  };

 public:
  explicit FakePublisher(std::vector<std::string> servers) : servers_(std::move(servers)) {}

  void put(const std::string& url, const std::string& body) { put(url, answer_of(200, body)); }
  void refuse(const std::string& url, long status) { put(url, answer_of(status, "")); }
  void redirect(const std::string& from, const std::string& to) {
    Answer answer = answer_of(302, "");
    answer.location = to;
    put(from, answer);
  }
  void put_cut(const std::string& url, const std::string& body) {
    Answer answer = answer_of(200, body);
    answer.cut = true;
    put(url, answer);
  }
  void put_slow(const std::string& url, const std::string& body, std::chrono::milliseconds pause) {
    Answer answer = answer_of(200, body);
    answer.pause = pause;
    put(url, answer);
  }

  // Every address asked for, in order.
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }

  http::ClientFactory factory() {
    return [this](const http::Options& options) { return std::make_unique<Client>(*this, options); };
  }

  // The browser's debugging port, answered from the addresses under
  // http://127.0.0.1:PORT/.
  platform::LocalPorts& ports() { return ports_; }

 private:
  class Client final : public http::Client {
   public:
    Client(FakePublisher& publisher, http::Options options) : publisher_(publisher), options_(options) {}
    http::Response send(const http::Request& request) override {
      if (options_.https_only && request.url.rfind("https://", 0) != 0) {
        throw http::Error("refused to fetch " + request.url + ": only https addresses are allowed");
      }
      const Answer answer = publisher_.answer(request.url);
      std::this_thread::sleep_for(answer.pause);
      if (answer.cut) throw http::Error("GET " + request.url + " failed: the connection closed before the end");
      if (options_.max_body != 0 && answer.body.size() > options_.max_body) {
        throw http::Error("the answer from " + request.url + " is too large");
      }
      return {answer.status, answer.body, answer.location};
    }

   private:
    FakePublisher& publisher_;
    http::Options options_;
  };

  class Ports final : public platform::LocalPorts {
   public:
    explicit Ports(FakePublisher& publisher) : publisher_(publisher) {}
    platform::PortOwner listener_owner(std::uint16_t) override { return platform::PortOwner::unknown; }
    platform::PortReply http_get(std::uint16_t port, const std::string& path, std::chrono::milliseconds) override {
      try {
        const Answer answer = publisher_.answer("http://127.0.0.1:" + std::to_string(port) + path);
        return {platform::PortAnswer::answers, answer.status, answer.body};
      } catch (const http::Error&) {
        return {platform::PortAnswer::closed, 0, ""};
      }
    }

   private:
    FakePublisher& publisher_;
  };

  static Answer answer_of(long status, const std::string& body) {
    Answer answer;
    answer.status = status;
    answer.body = body;
    return answer;
  }

  void put(const std::string& url, Answer answer) {
    std::lock_guard<std::mutex> hold(mutex_);
    answers_[url] = std::move(answer);
  }

  Answer answer(const std::string& url) {
    std::lock_guard<std::mutex> hold(mutex_);
    const bool known = std::any_of(servers_.begin(), servers_.end(),
                                   [&](const std::string& server) { return url.rfind(server, 0) == 0; });
    if (!known) throw http::Error("GET " + url + " failed: could not connect to the server");
    requests_.push_back(url);
    const auto found = answers_.find(url);
    return found != answers_.end() ? found->second : answer_of(404, "not found");
  }

  std::vector<std::string> servers_;
  Ports ports_{*this};
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_;
};

const std::string publisher_base = "https://publisher.test/cft/";
const std::string plain_base = "http://publisher.test/cft/";
// Serves the archives too, but is not an address of the publisher.
const std::string elsewhere_base = "https://elsewhere.test/cft/";
const std::string browser_endpoint = "http://127.0.0.1:13373/json/version";

class ProvisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::temp_directory_path() / utf8_path(unique_name("tw-provision-"));
    fs::create_directories(work_ / "bin");
    settings_.index_base = publisher_base;
    settings_.legacy_base = publisher_base;
    settings_.allowed_prefixes = {"https://publisher.test/"};
    settings_.browser_commands = {"google-chrome"};
    settings_.search_path = (work_ / "bin").string();
    settings_.cache_root = [this] { return cache_root(); };
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }

  platform::Result<std::string> driver_path() {
    ChromeDriverManager manager(platform::system_subprocesses(), platform::system_clock(), publisher_.ports(),
                                publisher_.factory(), real_disk(), settings_);
    return manager.driver_path();
  }

  // The driver served, or the failure's description.
  std::string provision() {
    const auto path = driver_path();
    return path ? *path : "(failed: " + path.status().message() + ")";
  }

  std::string failure() {
    const auto path = driver_path();
    return path ? "(served " + *path + ")" : path.status().message();
  }

  void install_browser(const std::string& version) {
    write_file(work_ / "bin" / "google-chrome", "#!/bin/sh\necho \"Google Chrome " + version + " \"\n", true);
  }

  void put_driver_on_path(const std::string& version) {
    write_file(work_ / "bin" / "chromedriver", driver_script(version), true);
  }

  static std::string archive_url(const std::string& version, const std::string& base = publisher_base) {
    return base + "archives/" + version + "/chromedriver-linux64.zip";
  }

  // Publishes an archive holding the given entries at archive_url(version),
  // on the publisher and elsewhere.
  void publish_archive(const std::string& version, const std::vector<ZipItem>& items) {
    const std::string zip = make_zip(items);
    for (const std::string& base : {publisher_base, plain_base, elsewhere_base}) {
      publisher_.put(archive_url(version, base), zip);
    }
  }

  static std::vector<ZipItem> driver_items(const std::string& version) {
    return {
        {.name = "chromedriver-linux64/LICENSE.chromedriver", .content = "license"},
        {.name = "chromedriver-linux64/THIRD_PARTY_NOTICES.chromedriver", .content = "notices"},
        {.name = "chromedriver-linux64/chromedriver", .content = driver_script(version)},
    };
  }
  static std::string driver_archive(const std::string& version) { return make_zip(driver_items(version)); }

  void publish_driver(const std::string& version) { publish_archive(version, driver_items(version)); }

  static json entry(const std::string& version, const std::string& driver_url) {
    json downloads = {{"chrome", json::array({{{"platform", "linux64"}, {"url", "https://x/chrome.zip"}}})}};
    if (!driver_url.empty()) downloads["chromedriver"] = json::array({{{"platform", "linux64"}, {"url", driver_url}}});
    return {{"version", version}, {"revision", "1"}, {"downloads", downloads}};
  }

  void publish_builds(const json& builds, const std::string& base = publisher_base) {
    publisher_.put(base + "latest-patch-versions-per-build-with-downloads.json",
                   json{{"timestamp", "2025-01-01T00:00:00.000Z"}, {"builds", builds}}.dump());
  }

  void publish_milestones(const json& milestones) {
    publisher_.put(publisher_base + "latest-versions-per-milestone-with-downloads.json",
                   json{{"timestamp", "2025-01-01T00:00:00.000Z"}, {"milestones", milestones}}.dump());
  }

  // The requests made to the servers, the browser's endpoint left out.
  std::vector<std::string> publisher_requests(const std::string& base = "https://publisher.test/") const {
    std::vector<std::string> lines;
    for (const std::string& url : publisher_.requests()) {
      if (url.rfind(base, 0) == 0) lines.push_back(url);
    }
    return lines;
  }

  // Stands for the user's cache.
  fs::path cache_root() const { return work_ / "cache"; }
  fs::path cache_folder() const { return cache_root() / "drivers" / "linux64"; }
  fs::path cached_driver(const std::string& version) const { return cache_folder() / version / "chromedriver"; }

  // Every file and folder of the cache, with the files' contents. The empty
  // lock file, made by the first install, is not part of what is cached.
  std::map<std::string, std::string> cache_snapshot() const {
    std::map<std::string, std::string> snapshot;
    if (!fs::exists(cache_root())) return snapshot;
    for (const auto& item : fs::recursive_directory_iterator(cache_root())) {
      if (item.path().filename() == "install.lock") continue;
      snapshot[fs::relative(item.path(), work_).string()] = item.is_regular_file() ? read_file(item.path()) : "/";
    }
    return snapshot;
  }

  // The publisher's server cannot be reached.
  void go_offline() {
    settings_.index_base = "https://offline.test/";
    settings_.legacy_base = "https://offline.test/";
    settings_.allowed_prefixes = {"https://offline.test/"};
  }

  // A driver installed by an earlier run, as the manager leaves it.
  void put_driver_in_cache(const std::string& version) {
    DriverCache cache(real_disk(), cache_folder(), "chromedriver");
    write_file(cache.executable_path(*parse_version(version)), driver_script(version), true);
    ASSERT_TRUE(cache.add(*parse_version(version), *sha256_hex(driver_script(version)), *parse_version(version)).ok());
  }

  FakePublisher publisher_{{"https://publisher.test/", "http://publisher.test/", "https://elsewhere.test/",
                            "http://127.0.0.1:13373/"}};
  fs::path work_;
  ManagerSettings settings_;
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
  EXPECT_EQ(path, cached_driver("156.0.8078.149").string());
  const auto output = platform::system_subprocesses().capture_output(path, {"--version"}, std::chrono::seconds(5));
  ASSERT_TRUE(output);
  EXPECT_NE(output->find("ChromeDriver 156.0.8078.149"), std::string::npos);
  EXPECT_TRUE((fs::status(path).permissions() & fs::perms::others_exec) != fs::perms::none);
  // Only the driver leaves the archive; nothing of the install is left over.
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(cache_folder())) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"156.0.8078.149", "index.json", "install.lock"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(cache_folder() / "156.0.8078.149"), fs::directory_iterator()), 1);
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

  EXPECT_EQ(provision(), cached_driver("156.0.8078.149").string());
  const auto requests = publisher_requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[1].find("latest-versions-per-milestone-with-downloads.json"), std::string::npos);

  EXPECT_EQ(provision(), cached_driver("156.0.8078.149").string());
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
  publisher_.put(publisher_base + "114.0.5735.90/chromedriver_linux64.zip",
                 make_zip({{.name = "chromedriver", .content = driver_script("114.0.5735.90")}}));
  EXPECT_EQ(provision(), cached_driver("114.0.5735.90").string());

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
  const std::string driver_entry = "chromedriver-linux64/chromedriver";
  const ZipItem good{.name = driver_entry, .content = driver_script(version)};
  const std::string zip_path = "archives/" + version + "/chromedriver-linux64.zip";
  const struct {
    const char* what;
    std::vector<ZipItem> items;
    std::string url;
    const char* says;
  } cases[] = {
      {"entry with ../", {good, {.name = "chromedriver-linux64/../../evil", .content = "x"}}, "", "leaves its folder"},
      {"absolute entry", {good, {.name = "/tmp/evil", .content = "x"}}, "", "leaves its folder"},
      {"drive entry", {good, {.name = "C:/evil.exe", .content = "x"}}, "", "leaves its folder"},
      {"link as driver", {{.name = driver_entry, .content = "/bin/sh", .symlink = true}}, "", "link"},
      {"notices where the driver belongs",
       {{.name = "chromedriver-linux64/THIRD_PARTY_NOTICES.chromedriver", .content = driver_script(version)}},
       "",
       "does not hold chromedriver-linux64/chromedriver"},
      {"driver of another version", {{.name = driver_entry, .content = driver_script("156.0.8078.148")}}, "",
       "says it is version 156.0.8078.148"},
      {"driver that does not run", {{.name = driver_entry, .content = "#!/bin/sh\nexit 3\n"}}, "", "does not run"},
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

// Each redirect is followed only to an address of the publisher; the other
// host here serves the archive, so only the check stops it.
TEST_F(ProvisionTest, FollowsRedirectsOnlyToThePublishersAddresses) {
  const std::string version = "156.0.8078.149";
  const std::string zip_path = "archives/" + version + "/chromedriver-linux64.zip";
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
    fs::remove_all(cache_root());
    publish_builds({{"156.0.8078", entry(version, c.url)}});
    const std::string message = failure();
    if (c.says.empty()) {
      EXPECT_EQ(message, "(served " + cached_driver(version).string() + ")") << c.what;
    } else {
      EXPECT_NE(message.find(c.says), std::string::npos) << c.what << ": " << message;
      EXPECT_FALSE(fs::exists(cache_folder() / version)) << c.what;
    }
  }
  EXPECT_TRUE(publisher_requests("https://elsewhere.test/").empty());
  EXPECT_TRUE(publisher_requests("http://publisher.test/").empty());
}

// Refused by the publisher or by a proxy on the way (or led elsewhere, as a
// captive portal does) is not reaching it: a cached driver of the browser's
// major serves. A missing file is the publisher's answer and is told.
TEST_F(ProvisionTest, ARefusalOnTheWayFallsBackToACachedDriverOfTheMajor) {
  install_browser("156.0.8078.149");
  put_driver_in_cache("156.0.8000.5");
  const std::string builds = "latest-patch-versions-per-build-with-downloads.json";
  publisher_.refuse(publisher_base + "forbidden/" + builds, 403);
  publisher_.refuse(publisher_base + "proxy/" + builds, 407);
  publisher_.refuse(publisher_base + "failing/" + builds, 503);
  publisher_.redirect(publisher_base + "portal/" + builds, elsewhere_base + builds);
  const struct {
    const char* what;
    std::string index_base;
  } cases[] = {
      {"publisher forbids", publisher_base + "forbidden/"},
      {"proxy wants a login", publisher_base + "proxy/"},
      {"publisher fails", publisher_base + "failing/"},
      {"led elsewhere", publisher_base + "portal/"},
  };
  for (const auto& c : cases) {
    settings_.index_base = c.index_base;
    EXPECT_EQ(failure(), "(served " + cached_driver("156.0.8000.5").string() + ")") << c.what;
  }
  settings_.index_base = publisher_base + "missing/";
  EXPECT_NE(failure().find("answered HTTP 404"), std::string::npos) << failure();
}

// A file at a cached driver's path that this program did not put there, with
// an index entry that lists it, never runs: the driver is installed again,
// or, offline, provisioning fails and says why.
TEST_F(ProvisionTest, NeverRunsAFileAtTheCachesPathThatItDidNotInstall) {
  const std::string version = "156.0.8078.149";
  const fs::path ran = work_ / "planted-ran";
  const std::string planted =
      "#!/bin/sh\ntouch '" + ran.string() + "'\necho \"ChromeDriver " + version + "\"\n";
  const struct {
    const char* what;
    bool listed_by_install;  // else by a hand-made entry without a digest
  } cases[] = {{"written over an installed driver", true}, {"listed by hand", false}};
  install_browser(version);
  publish_builds({{"156.0.8078", entry(version, archive_url(version))}});
  publish_driver(version);
  const ManagerSettings online = settings_;
  for (const auto& c : cases) {
    fs::remove_all(cache_root());
    if (c.listed_by_install) {
      put_driver_in_cache(version);
    } else {
      write_file(cache_folder() / "index.json",
                 R"({"drivers": [{"version": ")" + version + R"(", "browser_builds": ["156.0.8078"]}]})");
    }
    write_file(cached_driver(version), planted, true);

    go_offline();
    const std::string message = failure();
    EXPECT_NE(message.find(cached_driver(version).string() +
                           " is not the ChromeDriver this program installed there and was not run"),
              std::string::npos)
        << c.what << ": " << message;

    settings_ = online;
    EXPECT_EQ(provision(), cached_driver(version).string()) << c.what;
    EXPECT_EQ(read_file(cached_driver(version)), driver_script(version)) << c.what;
    EXPECT_FALSE(fs::exists(ran)) << c.what;
  }
}

// The cache is the user's ($XDG_CACHE_HOME here); the working directory is
// left alone. A cache folder that cannot be made is a clear failure.
TEST_F(ProvisionTest, KeepsDriversInTheUsersCacheNotTheWorkingDirectory) {
  const std::string version = "156.0.8078.149";
  install_browser(version);
  publish_builds({{"156.0.8078", entry(version, archive_url(version))}});
  publish_driver(version);
  settings_.cache_root = user_cache_root;
  const char* saved = std::getenv("XDG_CACHE_HOME");
  const std::string saved_xdg = saved ? saved : "";
  const fs::path saved_directory = fs::current_path();
  fs::current_path(work_);

  setenv("XDG_CACHE_HOME", (work_ / "xdg").c_str(), 1);
  const fs::path installed = work_ / "xdg" / "tovikwap" / "drivers" / "linux64" / version / "chromedriver";
  EXPECT_EQ(failure(), "(served " + installed.string() + ")");
  EXPECT_FALSE(fs::exists(work_ / ".tovikwap"));

  write_file(work_ / "a-file", "");
  setenv("XDG_CACHE_HOME", (work_ / "a-file" / "cache").c_str(), 1);
  EXPECT_NE(failure().find("cannot create the driver cache " + (work_ / "a-file").string()), std::string::npos)
      << failure();

  fs::current_path(saved_directory);
  if (saved) setenv("XDG_CACHE_HOME", saved_xdg.c_str(), 1);
  else unsetenv("XDG_CACHE_HOME");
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

// The install lock keeps a second provisioning out of the cache while the
// first downloads; it then finds the driver installed.
TEST_F(ProvisionTest, TwoAtOnceDownloadOnceAndGetTheSamePath) {
  install_browser("156.0.8078.149");
  publish_builds({{"156.0.8078", entry("156.0.8078.149", archive_url("156.0.8078.149"))}});
  publish_driver("156.0.8078.149");
  // A slow archive keeps the first installing while the second waits.
  publisher_.put_slow(archive_url("156.0.8078.149"), driver_archive("156.0.8078.149"), std::chrono::milliseconds(500));
  std::string served[2];
  std::thread second([&] { served[1] = failure(); });
  served[0] = failure();
  second.join();
  const std::string expected = "(served " + cached_driver("156.0.8078.149").string() + ")";
  EXPECT_EQ(served[0], expected);
  EXPECT_EQ(served[1], expected);
  const auto requests = publisher_requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), archive_url("156.0.8078.149")), 1);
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
  EXPECT_EQ(provision(), cached_driver("156.0.8000.5").string());
  put_driver_on_path("156.0.8050.1");
  EXPECT_EQ(provision(), (work_ / "bin" / "chromedriver").string());
}

TEST_F(ProvisionTest, ServesADriverOnPathOfTheSameBuildWithoutTheNetwork) {
  install_browser("156.0.8078.149");
  put_driver_on_path("156.0.8078.100");
  go_offline();
  EXPECT_EQ(provision(), (work_ / "bin" / "chromedriver").string());
  EXPECT_TRUE(cache_snapshot().empty());
}

// The plan names the source that driver_path() then takes, and fetches and
// writes nothing, the browser's own version answer aside.
TEST_F(ProvisionTest, PlanNamesTheSourceWithoutFetchingOrWriting) {
  ChromeDriverManager manager(platform::system_subprocesses(), platform::system_clock(), publisher_.ports(),
                              publisher_.factory(), real_disk(), settings_);
  publisher_.put(browser_endpoint, R"({"Browser": "Chrome/156.0.8078.149"})");
  publish_builds({{"156.0.8078", entry("156.0.8078.149", archive_url("156.0.8078.149"))}});
  publish_driver("156.0.8078.149");

  DriverPlan plan = *manager.plan();
  EXPECT_EQ(plan.source, DriverSource::download);
  EXPECT_EQ(plan.path, cache_folder().string());
  EXPECT_EQ(plan.browser_version, "156.0.8078.149");
  EXPECT_TRUE(publisher_requests().empty());
  EXPECT_TRUE(cache_snapshot().empty());

  put_driver_on_path("156.0.8078.100");
  plan = *manager.plan();
  EXPECT_EQ(plan.source, DriverSource::path);
  EXPECT_EQ(plan.path, (work_ / "bin" / "chromedriver").string());
  EXPECT_EQ(*manager.driver_path(), plan.path);

  put_driver_in_cache("156.0.8078.149");
  plan = *manager.plan();
  EXPECT_EQ(plan.source, DriverSource::cache);
  EXPECT_EQ(plan.path, cached_driver("156.0.8078.149").string());
  EXPECT_EQ(*manager.driver_path(), plan.path);
  EXPECT_TRUE(publisher_requests().empty());

  // Without a browser to go by, the plan fails as driver_path() would.
  publisher_.refuse(browser_endpoint, 404);
  fs::remove(work_ / "bin" / "chromedriver");
  EXPECT_FALSE(manager.plan());
}

// Debian's chromium and chromium-driver come as one version.
class DebianDriverTest : public ProvisionTest {
 protected:
  void SetUp() override {
    ProvisionTest::SetUp();
    if (!fs::exists("/usr/bin/chromedriver") || !fs::exists("/usr/bin/chromium")) {
      GTEST_SKIP() << "Debian's chromium and chromium-driver are not installed";
    }
    const auto output =
        platform::system_subprocesses().capture_output("/usr/bin/chromedriver", {"--version"}, std::chrono::seconds(10));
    ASSERT_TRUE(output && find_version(*output));
    debian_ = *find_version(*output);
    go_offline();
  }
  Version debian_;
};

TEST_F(DebianDriverTest, ServesItForTheInstalledChromiumQuicklyWithoutTheNetwork) {
  settings_.browser_commands = {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser"};
  settings_.package_records = "/var/lib/dpkg";
  settings_.search_path = "/usr/local/bin:/usr/bin:/bin";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(provision(), "/usr/bin/chromedriver");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  RecordProperty("milliseconds", static_cast<int>(took.count()));
  std::cout << "provisioned Debian's chromedriver in " << took.count() << " ms\n";
  EXPECT_TRUE(cache_snapshot().empty());
}

TEST_F(DebianDriverTest, ServesItOfflineForABrowserOfItsMajor) {
  install_browser(std::to_string(debian_.major()) + ".0.1.1");
  settings_.search_path = (work_ / "bin").string() + ":/usr/bin";
  EXPECT_EQ(provision(), "/usr/bin/chromedriver");
}

}  // namespace
}  // namespace tovikwap::drivers

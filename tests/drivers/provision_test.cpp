// Provisioning end to end against a local HTTPS publisher (test_server.py)
// whose certificate a throwaway CA signed. Test drivers are shell scripts
// that print a version, packed into zips by the test.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "drivers/driver_cache.h"
#include "drivers/file_digest.h"
#include "drivers/manager.h"
#include "drivers/paths.h"
#include "platform/clock.h"
#include "platform/subprocess.h"
#include "zip_builder.h"

extern char** environ;

namespace tovikwap::drivers {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::make_zip;
using testing::ZipItem;

// Nothing listens on port 1: connections are refused at once.
const std::string closed_endpoint = "http://127.0.0.1:1/json/version";
const std::string unreachable_base = "https://127.0.0.1:1/";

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

pid_t spawn(const std::vector<std::string>& args, const std::string& stdout_path = "/dev/null") {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (stdout_path != "/dev/null") {
    const std::string stderr_path = stdout_path + ".err";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid = -1;
  const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return result == 0 ? pid : -1;
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void run_or_fail(const std::vector<std::string>& args) {
  const pid_t pid = spawn(args);
  ASSERT_GT(pid, 0) << args[0];
  ASSERT_EQ(wait_exit(pid), 0) << args[0] << " " << args[1];
}

// A test_server.py process, ended when this goes away.
class Server {
 public:
  Server(const fs::path& root, const fs::path& cert, const fs::path& key, const fs::path& log) {
    const fs::path ready = log.string() + ".ready";
    pid_ = spawn({PYTHON3, TEST_SERVER_SCRIPT, "--root", root.string(), "--cert", cert.string(), "--key",
                  key.string(), "--log", log.string(), "--ready", ready.string(), "--lifetime", "600"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!fs::exists(ready)) return;
    const json ports = json::parse(read_file(ready));
    https_port_ = ports["https"].get<int>();
    http_port_ = ports["http"].get<int>();
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      wait_exit(pid_);
    }
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool ready() const { return https_port_ > 0; }
  std::string https_base() const { return "https://127.0.0.1:" + std::to_string(https_port_) + "/"; }
  std::string http_base() const { return "http://127.0.0.1:" + std::to_string(http_port_) + "/"; }

 private:
  pid_t pid_ = -1;
  int https_port_ = 0;
  int http_port_ = 0;
};

class ProvisionTest : public ::testing::Test {
 protected:
  // One CA, one publisher signed by it, another trusted host that is not the
  // publisher and one self-signed impostor serve every test of the suite;
  // each test works in folders of its own.
  static void SetUpTestSuite() {
    shared_ = fs::temp_directory_path() / utf8_path(unique_name("tw-publisher-"));
    fs::create_directories(shared_ / "site");
    const std::string dir = shared_.string() + "/";
    const std::string ec = "ec:" + dir + "params.pem";
    write_file(shared_ / "server.ext",
               "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    run_or_fail({OPENSSL, "ecparam", "-name", "prime256v1", "-out", dir + "params.pem"});
    run_or_fail({OPENSSL, "req", "-x509", "-newkey", ec, "-nodes", "-keyout", dir + "ca.key", "-out", dir + "ca.pem",
                 "-days", "2", "-subj", "/CN=tovikwap test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    run_or_fail({OPENSSL, "req", "-newkey", ec, "-nodes", "-keyout", dir + "server.key", "-out", dir + "server.csr",
                 "-subj", "/CN=127.0.0.1"});
    run_or_fail({OPENSSL, "x509", "-req", "-in", dir + "server.csr", "-CA", dir + "ca.pem", "-CAkey", dir + "ca.key",
                 "-CAcreateserial", "-out", dir + "server.pem", "-days", "2", "-extfile", dir + "server.ext"});
    run_or_fail({OPENSSL, "req", "-x509", "-newkey", ec, "-nodes", "-keyout", dir + "rogue.key", "-out",
                 dir + "rogue.pem", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    publisher_ = new Server(shared_ / "site", shared_ / "server.pem", shared_ / "server.key", shared_ / "requests.log");
    impostor_ = new Server(shared_ / "site", shared_ / "rogue.pem", shared_ / "rogue.key", shared_ / "rogue.log");
    elsewhere_ = new Server(shared_ / "site", shared_ / "server.pem", shared_ / "server.key", shared_ / "elsewhere.log");
  }

  static void TearDownTestSuite() {
    delete publisher_;
    delete impostor_;
    delete elsewhere_;
    std::error_code ignored;
    fs::remove_all(shared_, ignored);
  }

  void SetUp() override {
    ASSERT_TRUE(publisher_->ready() && impostor_->ready() && elsewhere_->ready()) << "the test servers did not start";
    name_ = unique_name("t");
    site_ = shared_ / "site" / name_;
    work_ = shared_ / "work" / name_;
    fs::create_directories(site_);
    fs::create_directories(work_ / "bin");
    base_ = publisher_->https_base() + name_ + "/";
    settings_.browser_endpoint = closed_endpoint;
    settings_.index_base = base_;
    settings_.legacy_base = base_;
    settings_.allowed_prefixes = {publisher_->https_base()};
    settings_.extra_ca_file = (shared_ / "ca.pem").string();
    settings_.browser_commands = {"google-chrome"};
    settings_.search_path = (work_ / "bin").string();
    settings_.cache_root = [this] { return cache_root(); };
  }

  std::string provision() {
    ChromeDriverManager manager(platform::system_subprocesses(), platform::system_clock(), settings_);
    return manager.driver_path();
  }

  std::string failure() {
    try {
      return "(served " + provision() + ")";
    } catch (const Error& error) {
      return error.what();
    }
  }

  void install_browser(const std::string& version) {
    write_file(work_ / "bin" / "google-chrome", "#!/bin/sh\necho \"Google Chrome " + version + " \"\n", true);
  }

  void put_driver_on_path(const std::string& version) {
    write_file(work_ / "bin" / "chromedriver", driver_script(version), true);
  }

  std::string archive_url(const std::string& version) const {
    return base_ + "archives/" + version + "/chromedriver-linux64.zip";
  }

  // Publishes an archive holding the given entries at archive_url(version).
  void publish_archive(const std::string& version, const std::vector<ZipItem>& items) {
    write_file(site_ / "archives" / version / "chromedriver-linux64.zip", make_zip(items));
  }

  void publish_driver(const std::string& version) {
    publish_archive(version, {
                                 {.name = "chromedriver-linux64/LICENSE.chromedriver", .content = "license"},
                                 {.name = "chromedriver-linux64/THIRD_PARTY_NOTICES.chromedriver", .content = "notices"},
                                 {.name = "chromedriver-linux64/chromedriver", .content = driver_script(version)},
                             });
  }

  static json entry(const std::string& version, const std::string& driver_url) {
    json downloads = {{"chrome", json::array({{{"platform", "linux64"}, {"url", "https://x/chrome.zip"}}})}};
    if (!driver_url.empty()) downloads["chromedriver"] = json::array({{{"platform", "linux64"}, {"url", driver_url}}});
    return {{"version", version}, {"revision", "1"}, {"downloads", downloads}};
  }

  void publish_builds(const json& builds) {
    write_file(site_ / "latest-patch-versions-per-build-with-downloads.json",
               json{{"timestamp", "2025-01-01T00:00:00.000Z"}, {"builds", builds}}.dump());
  }

  void publish_milestones(const json& milestones) {
    write_file(site_ / "latest-versions-per-milestone-with-downloads.json",
               json{{"timestamp", "2025-01-01T00:00:00.000Z"}, {"milestones", milestones}}.dump());
  }

  // The requests this test made to the publisher.
  std::vector<std::string> publisher_requests(const char* log_name = "requests.log") const {
    std::vector<std::string> lines;
    std::ifstream log(shared_ / log_name);
    for (std::string line; std::getline(log, line);) {
      if (line.find(name_) != std::string::npos && line.find("json/version") == std::string::npos) {
        lines.push_back(line);
      }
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

  void go_offline() {
    settings_.index_base = unreachable_base;
    settings_.allowed_prefixes = {unreachable_base};
  }

  // A driver installed by an earlier run, as the manager leaves it.
  void put_driver_in_cache(const std::string& version) {
    DriverCache cache(cache_folder(), "chromedriver");
    write_file(cache.executable_path(*parse_version(version)), driver_script(version), true);
    cache.add(*parse_version(version), sha256_hex(driver_script(version)), *parse_version(version));
  }

  static inline fs::path shared_;
  static inline Server* publisher_ = nullptr;
  static inline Server* impostor_ = nullptr;
  static inline Server* elsewhere_ = nullptr;
  std::string name_;
  fs::path site_;
  fs::path work_;
  std::string base_;
  ManagerSettings settings_;
};

// --- Resolution --------------------------------------------------------------

TEST_F(ProvisionTest, InstallsTheDriverOfTheRunningBrowsersBuildThenServesItFromTheCache) {
  // The running browser wins over the installed one.
  write_file(site_ / "json" / "version", R"({"Browser": "HeadlessChrome/156.0.8078.149", "Protocol-Version": "1.3"})");
  settings_.browser_endpoint = publisher_->http_base() + name_ + "/json/version";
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

  // A cache hit makes no request at all.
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
  write_file(site_ / "LATEST_RELEASE_114", "114.0.5735.90");
  write_file(site_ / "114.0.5735.90" / "chromedriver_linux64.zip",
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
  const std::string server = publisher_->https_base();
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
      {"truncated archive", {good}, base_ + "archives/truncated.zip", "not a complete zip archive"},
      {"body cut short", {good}, base_ + zip_path + "?cut", "fetching ChromeDriver failed"},
      {"archive missing", {good}, server + name_ + "/archives/nothing.zip", "HTTP 404"},
      {"plain http", {good}, publisher_->http_base() + name_ + "/" + zip_path, "not an address of ChromeDriver's publisher"},
      {"another host", {good}, "https://localhost:" + server.substr(server.rfind(':') + 1) + name_ + "/" + zip_path,
       "not an address of ChromeDriver's publisher"},
  };
  const std::string whole = make_zip({good});
  write_file(site_ / "archives" / "truncated.zip", whole.substr(0, whole.size() - 10));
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
// host here is trusted and serves the archive, so only the check stops it.
TEST_F(ProvisionTest, FollowsRedirectsOnlyToThePublishersAddresses) {
  const std::string version = "156.0.8078.149";
  const std::string zip_path = "archives/" + version + "/chromedriver-linux64.zip";
  std::string chain = archive_url(version);
  for (int i = 0; i < 6; ++i) chain = base_ + "hop?to=" + chain;
  const std::string refused = "not an address of ChromeDriver's publisher";
  const struct {
    const char* what;
    std::string url;
    std::string says;  // empty: served
  } cases[] = {
      {"to the publisher", base_ + "hop?to=" + archive_url(version), ""},
      {"relative", base_ + "archives/hop?to=" + version + "/chromedriver-linux64.zip", ""},
      {"to another host", base_ + "hop?to=" + elsewhere_->https_base() + name_ + "/" + zip_path, refused},
      {"to plain http", base_ + "hop?to=" + publisher_->http_base() + name_ + "/" + zip_path, refused},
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
  EXPECT_TRUE(publisher_requests("elsewhere.log").empty());
}

// Refused by the publisher or by a proxy on the way (or led elsewhere, as a
// captive portal does) is not reaching it: a cached driver of the browser's
// major serves. A missing file is the publisher's answer and is told.
TEST_F(ProvisionTest, ARefusalOnTheWayFallsBackToACachedDriverOfTheMajor) {
  install_browser("156.0.8078.149");
  put_driver_in_cache("156.0.8000.5");
  const struct {
    const char* what;
    std::string index_base;
  } cases[] = {
      {"publisher forbids", publisher_->https_base() + "status/403/"},
      {"proxy wants a login", publisher_->https_base() + "status/407/"},
      {"led elsewhere", base_ + "hop?to=" + elsewhere_->https_base() + name_ + "/"},
  };
  for (const auto& c : cases) {
    settings_.index_base = c.index_base;
    EXPECT_EQ(failure(), "(served " + cached_driver("156.0.8000.5").string() + ")") << c.what;
  }
  settings_.index_base = publisher_->https_base() + "status/404/";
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
  const std::string online_base = settings_.index_base;
  const auto online_prefixes = settings_.allowed_prefixes;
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

    settings_.index_base = online_base;
    settings_.allowed_prefixes = online_prefixes;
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

TEST_F(ProvisionTest, RefusesAPublisherWhoseCertificateTheCADidNotSign) {
  install_browser("156.0.8078.149");
  publish_builds({{"156.0.8078", entry("156.0.8078.149", archive_url("156.0.8078.149"))}});
  publish_driver("156.0.8078.149");
  settings_.index_base = impostor_->https_base() + name_ + "/";
  settings_.allowed_prefixes = {impostor_->https_base()};
  const std::string message = failure();
  EXPECT_NE(message.find("certificate"), std::string::npos) << message;
  EXPECT_TRUE(cache_snapshot().empty());

  settings_.index_base = publisher_->http_base() + name_ + "/";
  settings_.allowed_prefixes = {publisher_->http_base()};
  EXPECT_NE(failure().find("only https"), std::string::npos) << failure();
  EXPECT_TRUE(cache_snapshot().empty());
}

TEST_F(ProvisionTest, TwoProcessesAtOnceDownloadOnceAndGetTheSamePath) {
  install_browser("156.0.8078.149");
  // A slow archive keeps the first process installing while the second waits.
  publish_builds({{"156.0.8078", entry("156.0.8078.149", archive_url("156.0.8078.149") + "?slow")}});
  publish_driver("156.0.8078.149");
  pid_t pids[2];
  for (int i = 0; i < 2; ++i) {
    pids[i] = spawn({PROVISION_ONCE, cache_root().string(), base_, settings_.extra_ca_file, settings_.search_path,
                     "google-chrome", closed_endpoint},
                    (work_ / ("out" + std::to_string(i))).string());
    ASSERT_GT(pids[i], 0);
  }
  EXPECT_EQ(wait_exit(pids[0]), 0) << read_file(work_ / "out0.err");
  EXPECT_EQ(wait_exit(pids[1]), 0) << read_file(work_ / "out1.err");
  const std::string expected = cached_driver("156.0.8078.149").string() + "\n";
  EXPECT_EQ(read_file(work_ / "out0"), expected);
  EXPECT_EQ(read_file(work_ / "out1"), expected);
  int downloads = 0;
  for (const auto& line : publisher_requests()) downloads += line.find(".zip") != std::string::npos;
  EXPECT_EQ(downloads, 1);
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

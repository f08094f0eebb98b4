// Provisioning on this machine's own files and processes, for what only they
// show: the lock between two installs at once, the permissions of the
// installed driver, the user's cache folder, and Debian's packaged driver.
// Test drivers are shell scripts that print a version.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "drivers/driver_cache.h"
#include "platform/clock.h"
#include "platform/filesystem.h"
#include "platform/host.h"
#include "platform/subprocess.h"
#include "provision_fixture.h"

namespace tovikwap::drivers::testing {
namespace {

namespace fs = std::filesystem;

std::string shell_program(const std::string& line) { return "#!/bin/sh\necho '" + line + "'\n"; }

class RealProvisionTest : public ProvisionFixture {
 protected:
  RealProvisionTest()
      : ProvisionFixture({platform::system_filesystem(), platform::system_subprocesses(), platform::system_clock(),
                          fs::temp_directory_path() / platform::utf8_path(unique_name("tw-provision-")),
                          shell_program}) {}

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(machine_.root, ignored);
  }
};

// The install lock keeps a second provisioning out of the cache while the
// first downloads; it then finds the driver installed, which everyone may run.
TEST_F(RealProvisionTest, TwoAtOnceDownloadOnceAndGetTheSamePath) {
  install_browser("156.0.8078.149");
  publish_builds({{"156.0.8078", entry("156.0.8078.149", archive_url("156.0.8078.149"))}});
  // A slow archive keeps the first installing while the second waits.
  publisher_.put_slow(archive_url("156.0.8078.149"), make_zip(driver_items("156.0.8078.149")),
                      std::chrono::milliseconds(500));
  std::string served[2];
  std::thread second([&] { served[1] = failure(); });
  served[0] = failure();
  second.join();
  const std::string expected = "(served " + cached_driver("156.0.8078.149").string() + ")";
  EXPECT_EQ(served[0], expected);
  EXPECT_EQ(served[1], expected);
  const auto requests = publisher_requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), archive_url("156.0.8078.149")), 1);

  const fs::path path = cached_driver("156.0.8078.149");
  const auto output = platform::system_subprocesses().capture_output(path, {"--version"}, std::chrono::seconds(5));
  ASSERT_TRUE(output);
  EXPECT_NE(output->find("ChromeDriver 156.0.8078.149"), std::string::npos);
  EXPECT_TRUE((fs::status(path).permissions() & fs::perms::others_exec) != fs::perms::none);
}

// The cache is the user's ($XDG_CACHE_HOME here); the working directory is
// left alone. A cache folder that cannot be made is a clear failure.
TEST_F(RealProvisionTest, KeepsDriversInTheUsersCacheNotTheWorkingDirectory) {
  const std::string version = "156.0.8078.149";
  const fs::path work = machine_.root;
  install_browser(version);
  publish_builds({{"156.0.8078", entry(version, archive_url(version))}});
  publish_driver(version);
  settings_.cache_root = platform::user_cache_root;
  const char* saved = std::getenv("XDG_CACHE_HOME");
  const std::string saved_xdg = saved ? saved : "";
  const fs::path saved_directory = fs::current_path();
  fs::current_path(work);

  setenv("XDG_CACHE_HOME", (work / "xdg").c_str(), 1);
  const fs::path installed = work / "xdg" / "tovikwap" / "drivers" / "linux64" / version / "chromedriver";
  EXPECT_EQ(failure(), "(served " + installed.string() + ")");
  EXPECT_FALSE(fs::exists(work / ".tovikwap"));

  write(work / "a-file", "");
  setenv("XDG_CACHE_HOME", (work / "a-file" / "cache").c_str(), 1);
  EXPECT_NE(failure().find("cannot create the driver cache " + (work / "a-file").string()), std::string::npos)
      << failure();

  fs::current_path(saved_directory);
  if (saved) setenv("XDG_CACHE_HOME", saved_xdg.c_str(), 1);
  else unsetenv("XDG_CACHE_HOME");
}

// Debian's chromium and chromium-driver come as one version.
class DebianDriverTest : public RealProvisionTest {
 protected:
  void SetUp() override {
    RealProvisionTest::SetUp();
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
  settings_.search_path = bin().string() + ":/usr/bin";
  EXPECT_EQ(provision(), "/usr/bin/chromedriver");
}

}  // namespace
}  // namespace tovikwap::drivers::testing

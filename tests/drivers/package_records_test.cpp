/*
 * Checks how a browser's version is read from dpkg's records without running the browser. The
 * first test gives the status text straight to the parser; the fixture then writes the same text
 * into a temporary dpkg folder, where list files tie a command's path to the package that ships
 * it.
 */
#include "drivers/package_records.h"

#include <gtest/gtest.h>

#include <fstream>

#include "drivers/driver_cache.h"
#include "platform/filesystem.h"

namespace tovikwap::drivers {
namespace {

namespace fs = std::filesystem;

// Built to mislead a careless parser: chromium appears twice, first as removed with its
// configuration left behind, and its name is also the start of two other package names. Fields
// between Status and Version must be skipped.
const char* status = R"(Package: chromium-common
Status: install ok installed
Version: 156.0.8078.149-1~deb12u1

Package: chromium
Status: deinstall ok config-files
Version: 120.0.6099.224-1~deb12u1

Package: chromium
Status: install ok installed
Priority: optional
Architecture: amd64
Version: 156.0.8078.149-1~deb12u1
Description: web browser

Package: chromium-browser
Status: install ok installed
Version: 1:85.0.4183.83-0ubuntu2

Package: google-chrome-stable
Status: install ok installed
Version: 131.0.6778.85-1
)";

TEST(InstalledPackageVersion, ReadsTheInstalledStanzaOnly) {
  EXPECT_EQ(installed_package_version(status, "chromium"), "156.0.8078.149-1~deb12u1");
  EXPECT_EQ(installed_package_version(status, "google-chrome-stable"), "131.0.6778.85-1");
  EXPECT_EQ(installed_package_version(status, "chromium-browser"), "1:85.0.4183.83-0ubuntu2");
  EXPECT_FALSE(installed_package_version(status, "chromium-driver"));
  // A mere beginning of a package name must not match.
  EXPECT_FALSE(installed_package_version(status, "chrom"));
  EXPECT_FALSE(installed_package_version("", "chromium"));
}

class PackagedBrowserVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / platform::utf8_path(unique_name("tw-dpkg-"));
    fs::create_directories(root_ / "dpkg" / "info");
    fs::create_directories(root_ / "bin");
    // Binary mode keeps the line ends as they are written here.
    std::ofstream(root_ / "dpkg" / "status", std::ios::binary) << status;
    browser_ = root_ / "bin" / "chromium";
    std::ofstream(browser_) << "#!/bin/sh\n";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Writes the list of files that a package ships, one path to a line, where dpkg keeps it.
  void list(const char* package, const std::string& files) {
    std::ofstream(root_ / "dpkg" / "info" / (std::string(package) + ".list"), std::ios::binary) << files;
  }

  fs::path root_;
  fs::path browser_;
};

TEST_F(PackagedBrowserVersionTest, TakesTheVersionOfThePackageThatShipsTheCommand) {
  // The temporary folder may lie behind a symbolic link, so the list gets the resolved path.
  const std::string path = platform::utf8_string(fs::canonical(browser_));
  list("chromium", "/.\n/usr\n" + path + "\n/usr/lib/chromium/chromium\n");
  // The packaging suffix is dropped: 156.0.8078.149-1~deb12u1 gives 156.0.8078.149.
  EXPECT_EQ(packaged_browser_version(platform::system_filesystem(), root_ / "dpkg", browser_),
            parse_version("156.0.8078.149"));
  // With an empty dpkg folder there is no version, although the command exists.
  EXPECT_FALSE(packaged_browser_version(platform::system_filesystem(), "", browser_));
}

TEST_F(PackagedBrowserVersionTest, IgnoresCommandsNoBrowserPackageShips) {
  const std::string path = platform::utf8_string(fs::canonical(browser_));
  list("chromium", "/usr/bin/chromium\n" + path + "-old\n");  // only a longer name
  list("chromium-browser", path + "\n");                     // not a browser package it trusts
  EXPECT_FALSE(packaged_browser_version(platform::system_filesystem(), root_ / "dpkg", browser_));
  // A command that does not exist gives no version either, and no exception.
  EXPECT_FALSE(packaged_browser_version(platform::system_filesystem(), root_ / "dpkg", root_ / "bin" / "missing"));
}

}  // namespace
}  // namespace tovikwap::drivers

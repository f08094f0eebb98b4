/*
 * Runs the driver cache against real files in a temporary folder, and checks the SHA-256 digest
 * and the per-user cache root it is used with. Most cache tests install drivers through one
 * DriverCache and then question a second one built on the same folder, so that the answers come
 * from index.json and the files rather than from memory. A driver is served when the index lists
 * it, its file is there and its content still has the recorded digest; the tests break these
 * conditions one at a time.
 */
#include "drivers/driver_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/file_digest.h"
#include "platform/filesystem.h"
#include "platform/host.h"

namespace tovikwap::drivers {
namespace {

namespace fs = std::filesystem;

Version v(const char* text) { return *parse_version(text); }

// SHA-256 of the bytes, or why it could not be computed.
std::string digest(std::string_view bytes) {
  // A failed digest becomes a text that equals no real digest, so the comparison fails and shows
  // the reason.
  const auto hex = platform::sha256_hex(bytes);
  return hex ? *hex : "(failed: " + hex.status().message() + ")";
}

// Gives each test its own cache folder, which holds index.json and one folder per driver version,
// and removes it afterwards.
class DriverCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / platform::utf8_path(unique_name("tw-cache-"));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // With an error code the removal does not throw, so a file that cannot be deleted does not
    // fail the test.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // The content names the version, so two versions have different digests.
  static std::string content_of(const Version& version) { return "driver " + version.to_string(); }

  // Writes the file and leaves the index alone; tests also use it to plant an unlisted driver or
  // to overwrite an installed one.
  void put_file(const DriverCache& cache, const Version& version, const std::string& content) {
    // An ofstream creates no folders, so the version's folder has to exist first.
    fs::create_directories(cache.executable_path(version).parent_path());
    // The temporary stream closes at the end of the statement, so the content is complete on disk
    // before the caller goes on.
    std::ofstream(cache.executable_path(version), std::ios::binary | std::ios::trunc) << content;
  }

  // A driver as an install leaves it: the file, then its index entry.
  void install(DriverCache& cache, const Version& version, const Version& browser) {
    // The file comes first because add() records the stamp of the file it finds there.
    put_file(cache, version, content_of(version));
    EXPECT_TRUE(cache.add(version, digest(content_of(version)), browser).ok());
  }

  std::string index_text() {
    std::ifstream in(folder_ / "index.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path folder_;
};

TEST_F(DriverCacheTest, ServesOnlyListedDriversWhoseFileIsThere) {
  DriverCache cache(platform::system_filesystem(), folder_, "chromedriver");
  const Version browser = v("156.0.8078.149");
  put_file(cache, v("156.0.8078.100"), content_of(v("156.0.8078.100")));  // on disk, never listed
  EXPECT_FALSE(cache.for_browser(browser));

  EXPECT_TRUE(cache.add(v("156.0.8078.100"), digest(content_of(v("156.0.8078.100"))), browser).ok());
  install(cache, v("155.0.7000.1"), v("155.0.7000.1"));
  install(cache, v("156.0.8000.5"), v("156.0.8000.5"));
  fs::remove(cache.executable_path(v("156.0.8000.5")));  // listed, file gone

  const DriverCache reread(platform::system_filesystem(), folder_, "chromedriver");
  // Patch 100 serves the browser's patch 149, since both are of build 156.0.8078.
  EXPECT_EQ(reread.for_browser(browser), v("156.0.8078.100"));
  EXPECT_TRUE(reread.has(v("155.0.7000.1")));
  EXPECT_FALSE(reread.has(v("156.0.8000.5")));
  EXPECT_FALSE(reread.for_browser(v("156.0.8000.5")));
  EXPECT_EQ(reread.newest_of_major(156), v("156.0.8078.100"));
  EXPECT_EQ(reread.newest_of_major(155), v("155.0.7000.1"));
  EXPECT_FALSE(reread.newest_of_major(157));
  // The path follows from the version alone: no driver 156.0.8078.149 was installed here.
  EXPECT_EQ(reread.executable_path(browser), folder_ / "156.0.8078.149" / "chromedriver");
  // A listed driver whose file is gone is merely absent; refused() is for files that are there but
  // do not pass.
  EXPECT_TRUE(reread.refused().empty());
}

TEST_F(DriverCacheTest, RemembersWhichBrowserBuildsADriverWasChosenFor) {
  DriverCache cache(platform::system_filesystem(), folder_, "chromedriver.exe");
  // The driver is of build 6778 and the browser of build 6779, so the link between them can come
  // only from the index.
  install(cache, v("131.0.6778.264"), v("131.0.6779.3"));
  EXPECT_TRUE(cache.record(v("131.0.6778.264"), v("131.0.6780.1")).ok());
  EXPECT_FALSE(cache.record(v("131.0.6778.1"), v("131.0.6780.1")).ok());  // never installed
  const DriverCache reread(platform::system_filesystem(), folder_, "chromedriver.exe");
  EXPECT_EQ(reread.for_browser(v("131.0.6779.3")), v("131.0.6778.264"));
  EXPECT_EQ(reread.for_browser(v("131.0.6779.99")), v("131.0.6778.264"));  // same build, other patch
  EXPECT_EQ(reread.for_browser(v("131.0.6780.1")), v("131.0.6778.264"));
  // A driver of the same major is installed, but it was not recorded for build 6781.
  EXPECT_FALSE(reread.for_browser(v("131.0.6781.3")));
}

TEST_F(DriverCacheTest, NeverServesAnotherMajorEvenFromAnEditedIndex) {
  DriverCache cache(platform::system_filesystem(), folder_, "chromedriver");
  install(cache, v("155.0.7000.1"), v("155.0.7000.1"));
  std::string text = index_text();
  // Replaces the 12 characters of the browser build with its quotes. The closing quote keeps the
  // search off the driver's own version, "155.0.7000.1", so the index now claims that this driver
  // was chosen for build 156.0.8078.
  text.replace(text.find("\"155.0.7000\""), 12, "\"156.0.8078\"");
  std::ofstream(folder_ / "index.json", std::ios::binary | std::ios::trunc) << text;
  cache.reload();
  // The driver is still listed and intact, so the refusal below is due to the differing major
  // alone.
  EXPECT_TRUE(cache.has(v("155.0.7000.1")));
  EXPECT_FALSE(cache.for_browser(v("156.0.8078.149")));
}

TEST_F(DriverCacheTest, AnUnreadableIndexIsAnEmptyCacheAndIsReplacedWhole) {
  // JSON cut off in the middle of a string, as an interrupted write would leave it.
  std::ofstream(folder_ / "index.json") << R"({"drivers": [{"version": "156.0.)";
  DriverCache cache(platform::system_filesystem(), folder_, "chromedriver");
  put_file(cache, v("156.0.8078.149"), content_of(v("156.0.8078.149")));
  EXPECT_FALSE(cache.has(v("156.0.8078.149")));

  EXPECT_TRUE(cache.add(v("156.0.8078.149"), digest(content_of(v("156.0.8078.149"))), v("156.0.8078.149")).ok());
  EXPECT_NE(index_text().find("156.0.8078.149"), std::string::npos);
  EXPECT_TRUE(DriverCache(platform::system_filesystem(), folder_, "chromedriver").has(v("156.0.8078.149")));
  // Nothing but the index and the driver's folder is left behind.
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder_)) {
    names.push_back(platform::utf8_string(item.path().filename()));
  }
  // The order of a directory iteration is unspecified, so the names are sorted before the
  // comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"156.0.8078.149", "index.json"}));
}

// Only the file that was installed is served: a file written or put there
// since, with the same size or not, is refused; one merely touched or copied
// back keeps its digest and still serves.
TEST_F(DriverCacheTest, ServesADriverOnlyWhileItsContentIsWhatWasInstalled) {
  const Version version = v("156.0.8078.149");
  const std::string installed = content_of(version);
  std::string same_size = installed;
  // Turns the final 9 into X, a change the file's size does not show.
  same_size.back() = 'X';
  const struct {
    const char* what;
    std::string content;
    bool touch;
    bool served;
  } cases[] = {
      {"untouched", installed, false, true},
      {"touched, same content", installed, true, true},
      {"written, same size", same_size, false, false},
      {"written, same size, touched", same_size, true, false},
      {"written, longer", installed + "\n", false, false},
  };
  for (const auto& c : cases) {
    // Every case starts from an empty folder, so no index or file of the previous one is left.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    DriverCache cache(platform::system_filesystem(), folder_, "chromedriver");
    install(cache, version, version);
    const fs::path path = cache.executable_path(version);
    if (c.content != installed) put_file(cache, version, c.content);
    // An hour back changes the stamp for certain, whatever the resolution of the file system's
    // clock, and leaves the content alone.
    if (c.touch) fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
    DriverCache reread(platform::system_filesystem(), folder_, "chromedriver");
    EXPECT_EQ(reread.for_browser(version).has_value(), c.served) << c.what;
    EXPECT_EQ(reread.refused(), c.served ? std::vector<fs::path>{} : std::vector<fs::path>{path}) << c.what;
    // A touched driver that still serves gets its new stamp; a refused one
    // keeps the old.
    EXPECT_EQ(reread.has_new_stamps(), c.served && c.touch) << c.what;
    // Succeeds as well when there is no new stamp to keep.
    EXPECT_TRUE(reread.keep_new_stamps().ok()) << c.what;
    // The index holds the file's present stamp just when the driver is served: from add() if
    // untouched, from keep_new_stamps() if touched. For a refused file it still holds the stamp of
    // the install.
    EXPECT_EQ(index_text().find(platform::file_stamp(path)) != std::string::npos, c.served) << c.what;
  }
}

// An entry that records no digest, as a hand-made index has, serves nothing.
TEST_F(DriverCacheTest, RefusesAListedDriverWithoutADigest) {
  const Version version = v("156.0.8078.149");
  DriverCache cache(platform::system_filesystem(), folder_, "chromedriver");
  put_file(cache, version, content_of(version));
  std::ofstream(folder_ / "index.json")
      << R"({"drivers": [{"version": "156.0.8078.149", "browser_builds": ["156.0.8078"]}]})";
  // The cache read the folder before this index was written, so it has to read it again.
  cache.reload();
  EXPECT_FALSE(cache.for_browser(version));
  EXPECT_FALSE(cache.newest_of_major(156));
  // One entry, although both lookups above came upon the file.
  EXPECT_EQ(cache.refused(), std::vector<fs::path>{cache.executable_path(version)});
}

TEST(FileDigest, IsSha256OfTheContent) {
  EXPECT_EQ(digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Longer than one read of the file.
  std::string big(3u << 20, '\0');
  // The pattern repeats every 251 bytes, which does not line up with blocks of a power of two, so
  // a block read twice or out of order would change the digest.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  const fs::path file = fs::temp_directory_path() / platform::utf8_path(unique_name("tw-digest-"));
  std::ofstream(file, std::ios::binary) << big;
  const auto from_file = platform::file_sha256_hex(file);
  ASSERT_TRUE(from_file) << from_file.status().message();
  EXPECT_EQ(*from_file, digest(big));
  fs::remove(file);
  EXPECT_FALSE(platform::file_sha256_hex(file));
}

#ifndef _WIN32
// The XDG base directory rules, never the working directory.
TEST(UserCacheRoot, FollowsXdgCacheHomeThenHome) {
  const char* saved_xdg = std::getenv("XDG_CACHE_HOME");
  const char* saved_home = std::getenv("HOME");
  // Copies, because setenv may invalidate what getenv returned; the pointers are later compared
  // with null only, to tell unset from empty.
  const std::string xdg = saved_xdg ? saved_xdg : "";
  const std::string home = saved_home ? saved_home : "";
  const struct {
    const char* xdg;  // nullptr: unset
    const char* home;
    const char* root;
  } cases[] = {
      {"/srv/cache", "/home/u", "/srv/cache/tovikwap"},
      {nullptr, "/home/u", "/home/u/.cache/tovikwap"},
      {"", "/home/u", "/home/u/.cache/tovikwap"},
      {"relative/cache", "/home/u", "/home/u/.cache/tovikwap"},
  };
  // An XDG_CACHE_HOME that is unset, empty or relative falls back to .cache under HOME.
  for (const auto& c : cases) {
    if (c.xdg) setenv("XDG_CACHE_HOME", c.xdg, 1);
    else unsetenv("XDG_CACHE_HOME");
    setenv("HOME", c.home, 1);
    const auto root = platform::user_cache_root();
    EXPECT_EQ(root ? *root : fs::path("(failed)"), fs::path(c.root)) << (c.xdg ? c.xdg : "(unset)");
  }
  // The environment belongs to the whole process, so later tests would otherwise see the last
  // case's values.
  if (saved_xdg) setenv("XDG_CACHE_HOME", xdg.c_str(), 1);
  else unsetenv("XDG_CACHE_HOME");
  if (saved_home) setenv("HOME", home.c_str(), 1);
  else unsetenv("HOME");
}
#else
TEST(UserCacheRoot, IsInTheUsersLocalApplicationData) {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  // Must hold before the pointer is made into a path below.
  ASSERT_NE(local, nullptr);
  const auto root = platform::user_cache_root();
  ASSERT_TRUE(root) << root.status().message();
  EXPECT_EQ(*root, fs::path(local) / L"TovikWap");
}
#endif

}  // namespace
}  // namespace tovikwap::drivers

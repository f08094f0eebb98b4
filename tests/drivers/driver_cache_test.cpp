#include "drivers/driver_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "drivers/paths.h"

namespace tovikwap::drivers {
namespace {

namespace fs = std::filesystem;

Version v(const char* text) { return *parse_version(text); }

class DriverCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / utf8_path(unique_name("tw-cache-"));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  void put_driver(const DriverCache& cache, const Version& version) {
    fs::create_directories(cache.executable_path(version).parent_path());
    std::ofstream(cache.executable_path(version)) << "driver";
  }

  std::string index_text() {
    std::ifstream in(folder_ / "index.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path folder_;
};

TEST_F(DriverCacheTest, ServesOnlyListedDriversWhoseFileIsThere) {
  DriverCache cache(folder_, "chromedriver");
  const Version browser = v("156.0.8078.149");
  put_driver(cache, v("156.0.8078.100"));  // on disk, never listed
  EXPECT_FALSE(cache.for_browser(browser));

  cache.record(v("156.0.8078.100"), browser);
  put_driver(cache, v("155.0.7000.1"));
  cache.record(v("155.0.7000.1"), v("155.0.7000.1"));
  cache.record(v("156.0.8000.5"), v("156.0.8000.5"));  // listed, file gone

  const DriverCache reread(folder_, "chromedriver");
  EXPECT_EQ(reread.for_browser(browser), v("156.0.8078.100"));
  EXPECT_TRUE(reread.has(v("155.0.7000.1")));
  EXPECT_FALSE(reread.has(v("156.0.8000.5")));
  EXPECT_FALSE(reread.for_browser(v("156.0.8000.5")));
  EXPECT_EQ(reread.newest_of_major(156), v("156.0.8078.100"));
  EXPECT_EQ(reread.newest_of_major(155), v("155.0.7000.1"));
  EXPECT_FALSE(reread.newest_of_major(157));
  EXPECT_EQ(reread.executable_path(browser), folder_ / "156.0.8078.149" / "chromedriver");
}

TEST_F(DriverCacheTest, RemembersWhichBrowserBuildsADriverWasChosenFor) {
  DriverCache cache(folder_, "chromedriver.exe");
  put_driver(cache, v("131.0.6778.264"));
  cache.record(v("131.0.6778.264"), v("131.0.6779.3"));
  const DriverCache reread(folder_, "chromedriver.exe");
  EXPECT_EQ(reread.for_browser(v("131.0.6779.3")), v("131.0.6778.264"));
  EXPECT_EQ(reread.for_browser(v("131.0.6779.99")), v("131.0.6778.264"));  // same build, other patch
  EXPECT_FALSE(reread.for_browser(v("131.0.6780.3")));
}

TEST_F(DriverCacheTest, NeverServesAnotherMajorEvenFromAnEditedIndex) {
  DriverCache cache(folder_, "chromedriver");
  put_driver(cache, v("155.0.7000.1"));
  std::ofstream(folder_ / "index.json")
      << R"({"drivers": [{"version": "155.0.7000.1", "browser_builds": ["156.0.8078"]}]})";
  cache.reload();
  EXPECT_FALSE(cache.for_browser(v("156.0.8078.149")));
}

TEST_F(DriverCacheTest, AnUnreadableIndexIsAnEmptyCacheAndIsReplacedWhole) {
  std::ofstream(folder_ / "index.json") << R"({"drivers": [{"version": "156.0.)";
  DriverCache cache(folder_, "chromedriver");
  put_driver(cache, v("156.0.8078.149"));
  EXPECT_FALSE(cache.has(v("156.0.8078.149")));

  cache.record(v("156.0.8078.149"), v("156.0.8078.149"));
  EXPECT_NE(index_text().find("156.0.8078.149"), std::string::npos);
  EXPECT_TRUE(DriverCache(folder_, "chromedriver").has(v("156.0.8078.149")));
  // Nothing but the index and the driver's folder is left behind.
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder_)) names.push_back(utf8_string(item.path().filename()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"156.0.8078.149", "index.json"}));
}

}  // namespace
}  // namespace tovikwap::drivers

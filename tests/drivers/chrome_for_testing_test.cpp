/*
 * Feeds index texts and version answers written into the source to the driver lookups, and checks
 * the version, the URL and the path inside the archive that come back, so these tests need no
 * network. Two kinds of "no" are kept apart: a text that is not an index makes the result itself
 * fail, while an accepted index without a fitting driver gives an empty optional. The helper
 * named() turns the first kind into a test failure, which is why the refusal tests call the
 * lookups directly.
 */
#include "drivers/chrome_for_testing.h"

#include <gtest/gtest.h>

namespace tovikwap::drivers {
namespace {

// Platforms in order of preference: the first one the index has a driver for is taken.
const std::vector<std::string> linux64 = {"linux64"};
const std::vector<std::string> windows = {"win64", "win32"};

// Dereferences the parse unchecked, so the text must be a version that parse_version accepts.
Version v(const char* text) { return *parse_version(text); }

// What an index names for the browser; the index itself must be accepted.
std::optional<DriverDownload> named(const Result<std::optional<DriverDownload>>& answer) {
  // A refused index is recorded as a failure here and then becomes an empty answer, so a test that
  // expects no driver still fails when the index was refused.
  EXPECT_TRUE(answer) << answer.status().message();
  return answer ? *answer : std::nullopt;
}

// Shaped like latest-patch-versions-per-build-with-downloads.json.
const char* builds_index = R"({
  "timestamp": "2025-01-01T00:00:00.000Z",
  "builds": {
    "113.0.5672": {"version": "113.0.5672.63", "revision": "1121455",
      "downloads": {"chrome": [{"platform": "linux64", "url": "https://example/chrome-113.zip"}]}},
    "131.0.6778": {"version": "131.0.6778.204", "revision": "1368529",
      "downloads": {
        "chrome": [{"platform": "win64", "url": "https://example/chrome-win64.zip"}],
        "chromedriver": [
          {"platform": "linux64", "url": "https://storage.googleapis.com/chrome-for-testing-public/131.0.6778.204/linux64/chromedriver-linux64.zip"},
          {"platform": "win32", "url": "https://storage.googleapis.com/chrome-for-testing-public/131.0.6778.204/win32/chromedriver-win32.zip"},
          {"platform": "win64", "url": "https://storage.googleapis.com/chrome-for-testing-public/131.0.6778.204/win64/chromedriver-win64.zip"}]}},
    "132.0.6834": {"version": "132.0.6834.83", "revision": "1381561",
      "downloads": {"chromedriver": [
          {"platform": "win32", "url": "https://storage.googleapis.com/chrome-for-testing-public/132.0.6834.83/win32/chromedriver-win32.zip"}]}}
  }
})";

// Shaped like latest-versions-per-milestone-with-downloads.json.
const char* milestones_index = R"({
  "timestamp": "2025-01-01T00:00:00.000Z",
  "milestones": {
    "131": {"milestone": "131", "version": "131.0.6778.264", "revision": "1368529",
      "downloads": {"chromedriver": [
          {"platform": "linux64", "url": "https://storage.googleapis.com/chrome-for-testing-public/131.0.6778.264/linux64/chromedriver-linux64.zip"},
          {"platform": "win64", "url": "https://storage.googleapis.com/chrome-for-testing-public/131.0.6778.264/win64/chromedriver-win64.zip"}]}},
    "133": {"milestone": "133", "version": "133.0.6943.53", "revision": "1402768",
      "downloads": {"chrome": [{"platform": "linux64", "url": "https://example/chrome-133.zip"}]}},
    "134": {"milestone": "134", "version": "133.0.6943.53", "revision": "1402768",
      "downloads": {"chromedriver": [{"platform": "linux64", "url": "https://example/wrong-major.zip"}]}}
  }
})";

TEST(FindForBuild, PicksTheBuildAndThePreferredPlatform) {
  // The first three parts, 131.0.6778, select the entry; the browser's patch 85 need not match the
  // driver's 204.
  const auto linux = named(find_for_build(builds_index, v("131.0.6778.85"), linux64, "chromedriver"));
  ASSERT_TRUE(linux);
  EXPECT_EQ(linux->version, v("131.0.6778.204"));
  EXPECT_EQ(linux->url,
            "https://storage.googleapis.com/chrome-for-testing-public/131.0.6778.204/linux64/chromedriver-linux64.zip");
  // The folder inside the archive is the zip's name without ".zip"; the last part is the
  // executable name passed in.
  EXPECT_EQ(linux->entry, "chromedriver-linux64/chromedriver");

  // win64 comes first although the index lists win32 first.
  const auto win = named(find_for_build(builds_index, v("131.0.6778.85"), windows, "chromedriver.exe"));
  ASSERT_TRUE(win);
  EXPECT_EQ(win->entry, "chromedriver-win64/chromedriver.exe");

  // Without a 64-bit driver the 32-bit one serves.
  const auto fallback = named(find_for_build(builds_index, v("132.0.6834.10"), windows, "chromedriver.exe"));
  // Build 132.0.6834 lists win32 alone, so the second choice is reached.
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->entry, "chromedriver-win32/chromedriver.exe");
  EXPECT_EQ(fallback->version, v("132.0.6834.83"));
}

TEST(FindForBuild, NothingForAMissingBuildOrOneWithoutADriver) {
  // Build 6779 is not in the index, and the neighbouring 6778 is not taken in its place.
  EXPECT_FALSE(named(find_for_build(builds_index, v("131.0.6779.1"), linux64, "chromedriver")));
  // The second part counts as well: 131.1.6778 is not 131.0.6778.
  EXPECT_FALSE(named(find_for_build(builds_index, v("131.1.6778.85"), linux64, "chromedriver")));
  // This build has chrome downloads but no chromedriver list, which means no driver, not a broken
  // index.
  EXPECT_FALSE(named(find_for_build(builds_index, v("113.0.5672.63"), linux64, "chromedriver")));
  EXPECT_FALSE(named(find_for_build(builds_index, v("132.0.6834.83"), linux64, "chromedriver")));
}

TEST(FindForMilestone, PicksTheMajorsDriverOnly) {
  // Here the major alone selects the entry, so a browser of build 6779 gets a driver of build
  // 6778.
  const auto found = named(find_for_milestone(milestones_index, v("131.0.6779.1"), linux64, "chromedriver"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, v("131.0.6778.264"));
  EXPECT_EQ(found->entry, "chromedriver-linux64/chromedriver");

  EXPECT_FALSE(named(find_for_milestone(milestones_index, v("132.0.6834.83"), linux64, "chromedriver")));  // not listed
  EXPECT_FALSE(named(find_for_milestone(milestones_index, v("133.0.6943.53"), linux64, "chromedriver")));  // no driver
  // The entry is filed under 134 but carries version 133.0.6943.53; the version inside has to
  // agree with the major asked for.
  EXPECT_FALSE(named(find_for_milestone(milestones_index, v("134.0.1.1"), linux64, "chromedriver")));  // another major
  EXPECT_FALSE(named(find_for_milestone(milestones_index, v("131.0.6779.1"), {"mac-arm64"}, "chromedriver")));
}

TEST(FindForIndex, RefusesTextThatIsNotTheIndex) {
  // In turn: no text, a web page, JSON that is no object, "builds" of the wrong type, and an
  // object without "builds".
  for (const char* text : {"", "<html>Service Unavailable</html>", "[]", R"({"builds": []})", R"({"timestamp": 1})"}) {
    EXPECT_FALSE(find_for_build(text, v("131.0.6778.85"), linux64, "chromedriver")) << text;
  }
  EXPECT_FALSE(find_for_milestone(R"({"builds": {}})", v("131.0.6778.85"), linux64, "chromedriver"));
}

TEST(Legacy, NamesTheArchiveOfTheLatestRelease) {
  const std::string base = "https://chromedriver.storage.googleapis.com/";
  EXPECT_EQ(legacy_latest_release_url(base, 114), base + "LATEST_RELEASE_114");
  // The line break that ends the answer is dropped and does not reach the URL below.
  const auto win = legacy_download("114.0.5735.90\n", 114, base, "win32", "chromedriver.exe");
  ASSERT_TRUE(win) << win.status().message();
  EXPECT_EQ(win->version, v("114.0.5735.90"));
  EXPECT_EQ(win->url, base + "114.0.5735.90/chromedriver_win32.zip");
  // Unlike the archives above, a legacy one holds the executable at its top, with no folder around
  // it.
  EXPECT_EQ(win->entry, "chromedriver.exe");
  const auto linux = legacy_download("99.0.4844.51", 99, base, "linux64", "chromedriver");
  ASSERT_TRUE(linux) << linux.status().message();
  EXPECT_EQ(linux->url, base + "99.0.4844.51/chromedriver_linux64.zip");
}

TEST(Legacy, RefusesAnAnswerThatIsNotAVersionOfTheMajor) {
  // The last three are near misses: a full version of major 113, one with three parts only, and
  // one followed by a path that would otherwise end up in the download URL.
  for (const char* answer : {"", "<?xml version='1.0'?><Error><Code>NoSuchKey</Code></Error>", "113.0.5672.63",
                             "114.0.5735", "114.0.5735.90/../../x"}) {
    EXPECT_FALSE(legacy_download(answer, 114, "https://h/", "win32", "chromedriver.exe")) << answer;
  }
}

}  // namespace
}  // namespace tovikwap::drivers

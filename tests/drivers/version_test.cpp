/*
 * Checks how four-part version numbers are found in program output, parsed and compared.
 * find_version searches inside longer text, while parse_version takes a string only when the whole
 * of it is a version. The ordering and build tests dereference parse_version's result unchecked,
 * so their literals must be well formed.
 */
#include "drivers/version.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovikwap::drivers {
namespace {

TEST(FindVersion, ReadsWhatBrowsersAndDriversPrint) {
  const struct {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"Google Chrome 131.0.6778.85 \n", "131.0.6778.85"},
      {"Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)\n", "156.0.8078.149"},
      {"ChromeDriver 156.0.8078.149 (9f3bdf990179fe1c34dbeb23fef51d8b854c6410-refs/branch-heads/8078@{#2633})\n",
       "156.0.8078.149"},
      {"Chrome/156.0.8078.149", "156.0.8078.149"},
      {"HeadlessChrome/120.0.6099.5", "120.0.6099.5"},
      {"Version 114.0.5735.90.", "114.0.5735.90"},
      {"Chromium 10.1 then 1.2.3.4.5 then 9.8.7.6", "9.8.7.6"},
      {"", std::nullopt},
      {"Google Chrome", std::nullopt},
      {"Chrome 131.0.6778", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"131..6778.85", std::nullopt},
      {"99999999999.0.0.1", std::nullopt},
      {"<html>404 Not Found</html>", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto version = find_version(c.text);
    // The assertion ends the test on a mismatch, so c.expected is dereferenced below only when it
    // holds a value.
    ASSERT_EQ(version.has_value(), c.expected.has_value()) << c.text;
    if (version) {
      EXPECT_EQ(version->to_string(), *c.expected) << c.text;
    }
  }
}

TEST(ParseVersion, TakesOnlyAWholeFourPartNumber) {
  EXPECT_EQ(parse_version("114.0.5735.90")->to_string(), "114.0.5735.90");
  for (const char* text : {"114.0.5735", "114.0.5735.90 ", " 114.0.5735.90", "114.0.5735.90.1", "114.0.5735.x", "v114.0.5735.90"}) {
    EXPECT_FALSE(parse_version(text)) << text;
  }
}

TEST(Version, OrdersPartByPartAsNumbers) {
  // Ascending; as text several of these would sort the other way.
  const std::vector<std::string> ascending = {
      "99.0.4844.51", "100.0.4896.20", "114.0.5735.90", "115.0.5790.102",
      "131.0.6778.85", "131.0.6778.204", "131.0.6779.0", "156.0.8078.149",
  };
  // Compares neighbours only. 131.0.6778.85 must come before 131.0.6778.204, though "204" sorts
  // before "85" as text.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const Version lower = *parse_version(ascending[i]);
    const Version higher = *parse_version(ascending[i + 1]);
    EXPECT_LT(lower, higher) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(higher, lower);
  }
  EXPECT_EQ(*parse_version("131.0.6778.85"), *parse_version("131.0.6778.85"));
}

TEST(Version, SameBuildIgnoresOnlyThePatch) {
  const Version browser = *parse_version("131.0.6778.85");
  EXPECT_EQ(browser.build(), "131.0.6778");
  EXPECT_TRUE(browser.same_build(*parse_version("131.0.6778.204")));
  // Each refused version differs in one of the first three parts and keeps patch 85, so the patch
  // cannot explain the result.
  EXPECT_FALSE(browser.same_build(*parse_version("131.0.6779.85")));
  EXPECT_FALSE(browser.same_build(*parse_version("131.1.6778.85")));
  EXPECT_FALSE(browser.same_build(*parse_version("132.0.6778.85")));
}

}  // namespace
}  // namespace tovikwap::drivers

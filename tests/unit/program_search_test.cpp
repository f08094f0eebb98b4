/*
 * Checks the search for a program in its two steps: path_folders turns a PATH string into a list
 * of absolute folders, and find_in_folders tries a file name in them through a callback, so no
 * real disk is read.
 */
#include "platform/program_search.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovikwap::testing {
namespace {

// PATH gives only absolute folders, in order; the first folder that holds
// the file wins, whatever its trailing separator.
TEST(ProgramSearch, RelativeAndEmptyPathEntriesAreLeftOutAndTheFirstFileWins) {
  using Folders = std::vector<std::string>;
#ifdef _WIN32
  // Quotes come off and a trailing backslash stays; `\rooted` and `C:drive-relative` go, as they
  // depend on the current drive or folder.
  EXPECT_EQ(platform::path_folders(R"(C:\a;;bin;.;"C:\Program Files\b";\rooted;C:drive-relative;D:\c\)"),
            (Folders{R"(C:\a)", R"(C:\Program Files\b)", R"(D:\c\)"}));
  const Folders folders{"", R"(C:\empty)", R"(C:\a\)", "C:/b"};
  const std::string in_a = R"(C:\a\x.cmd)";
  const std::string in_b = R"(C:/b\x.cmd)";
  const std::string only_in_b = R"(C:/b\y.cmd)";
#else
  // Here a quote is an ordinary character, so `"/q"` does not begin with a slash and is left out.
  EXPECT_EQ(platform::path_folders(R"(/a::bin:.:./c:/b/:"/q")"), (Folders{"/a", "/b/"}));
  const Folders folders{"", "/empty", "/a/", "/b"};
  const std::string in_a = "/a/x.cmd";
  const std::string in_b = "/b/x.cmd";
  const std::string only_in_b = "/b/y.cmd";
#endif
  EXPECT_TRUE(platform::path_folders("").empty());
  std::vector<std::string> looked_at;
  const auto is_file = [&](const std::string& path) {
    looked_at.push_back(path);
    return path == in_a || path == in_b || path == only_in_b;
  };
  EXPECT_EQ(platform::find_in_folders(folders, "x.cmd", is_file), in_a);
  // Two looks: the one in the folder named empty misses, the one in a hits, and b is not asked.
  EXPECT_EQ(looked_at.size(), 2u);  // the empty folder is passed over
  EXPECT_EQ(platform::find_in_folders(folders, "y.cmd", is_file), only_in_b);
  EXPECT_EQ(platform::find_in_folders(folders, "z.cmd", is_file), std::nullopt);
}

}  // namespace
}  // namespace tovikwap::testing

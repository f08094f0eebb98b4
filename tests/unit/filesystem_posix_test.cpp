/*
 * Runs absolute paths through full_path and compares each result with the exact text expected.
 */
#include <gtest/gtest.h>

#include "platform/filesystem.h"

namespace tovikwap::testing {
namespace {

TEST(PosixFullPath, ResolvesDotsAndDoubledSlashesByTheTextAlone) {
  // Each ".." drops the nearest name still kept; at the root, as in "/../a.pdf", it drops nothing.
  const struct {
    const char* path;
    const char* full;
  } cases[] = {
      {"/home/u/a.pdf", "/home/u/a.pdf"},
      {"/home//u///a.pdf", "/home/u/a.pdf"},
      {"/home/./u/./a.pdf", "/home/u/a.pdf"},
      {"/home/u/docs/../a.pdf", "/home/u/a.pdf"},
      {"/home/u/docs/x/../../a.pdf", "/home/u/a.pdf"},
      {"/../a.pdf", "/a.pdf"},
  };
  // Printing the input tells which row failed, as all share this line.
  for (const auto& c : cases) EXPECT_EQ(platform::system_filesystem().full_path(c.path), c.full) << c.path;
}

}  // namespace
}  // namespace tovikwap::testing

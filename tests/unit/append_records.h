#pragma once

// The records and the check shared by the tests of several processes
// appending to one log at once.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "reporting/report.h"

namespace tovikwap::testing {

// What the writer named `who` appends, again and again: a record of two lines.
inline std::string concurrent_append_record(char who) {
  return format_record({2026, 12, 16, 9, 30, 0}, "Error - " + std::string(200, who) + "\nsecond line");
}

// The file holds whole records only, `each` of writer 'a' and of writer 'b'.
inline void expect_whole_records(const std::filesystem::path& path, int each) {
  std::stringstream content;
  {
    std::ifstream in(path, std::ios::binary);
    content << in.rdbuf();
  }
  const std::string expect_a = concurrent_append_record('a');
  const std::string expect_b = concurrent_append_record('b');
  std::string_view rest = content.view();
  int a = 0, b = 0;
  while (!rest.empty()) {
    if (rest.starts_with(expect_a)) {
      ++a;
      rest.remove_prefix(expect_a.size());
    } else if (rest.starts_with(expect_b)) {
      ++b;
      rest.remove_prefix(expect_b.size());
    } else {
      ADD_FAILURE() << "a record was broken at: " << rest.substr(0, 80);
      return;
    }
  }
  EXPECT_EQ(a, each);
  EXPECT_EQ(b, each);
}

}  // namespace tovikwap::testing

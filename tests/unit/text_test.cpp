#include <gtest/gtest.h>

#include "platform/text.h"

namespace tovikwap::testing {
namespace {

// errors.log and the Windows console end every line in CR LF, once.
TEST(Text, LineEndsBecomeCrLfOnceAndOnlyAsciiLettersAreLowered) {
  const struct {
    const char* text;
    const char* crlf;
  } cases[] = {
      {"", "\r\n"},
      {"a\nb", "a\r\nb\r\n"},
      {"a\r\nb", "a\r\nb\r\n"},
      {"a\rb", "a\rb\r\n"},
      {"a\n\n", "a\r\n\r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::with_crlf_lines(c.text), c.crlf) << c.text;
  EXPECT_EQ(platform::ascii_lower("MiX_Combined"), "mix_combined");
  EXPECT_EQ(platform::ascii_lower("\xC3\x84RGER \xD0\x96"), "\xC3\x84rger \xD0\x96");  // UTF-8 stays whole
}

}  // namespace
}  // namespace tovikwap::testing

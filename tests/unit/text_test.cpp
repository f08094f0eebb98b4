#include "base/text.h"

#include <gtest/gtest.h>

#include <cstddef>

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
  for (const auto& c : cases) EXPECT_EQ(with_crlf_lines(c.text), c.crlf) << c.text;
  EXPECT_EQ(ascii_lower("MiX_Combined"), "mix_combined");
  EXPECT_EQ(ascii_lower("\xC3\x84RGER \xD0\x96"), "\xC3\x84rger \xD0\x96");  // UTF-8 stays whole
}

// The one reading of UTF-8 that errors.log, the dialog and typed messages
// share: what counts as a sequence, and how much of a broken one to pass over.
TEST(Text, Utf8SequencesAreStrictAndABrokenOneIsMeasured) {
  const struct {
    const char* text;
    std::size_t length;
    char32_t code_point;
    std::size_t cut_short;
  } cases[] = {
      {"a", 1, U'a', 0},
      {"\xC3\xA9!", 2, U'\u00E9', 0},
      {"\xEE\x80\x87", 3, U'\uE007', 0},
      {"\xF0\x9F\x98\x80", 4, U'\U0001F600', 0},
      {"\xF4\x8F\xBF\xBF", 4, U'\U0010FFFF', 0},
      {"\xFF", 0, 0, 0},
      {"\xC0\xAF", 0, 0, 0},          // overlong
      {"\xE0\x80\xAF", 0, 0, 1},      // overlong
      {"\xED\xA0\x80", 0, 0, 1},      // surrogate
      {"\xF4\x90\x80\x80", 0, 0, 1},  // past U+10FFFF
      {"\xE2\x82", 0, 0, 2},          // cut short by the end
      {"\xE2\x82(", 0, 0, 2},         // cut short by another character
  };
  for (const auto& c : cases) {
    const Utf8Sequence sequence = utf8_sequence(c.text);
    EXPECT_EQ(sequence.length, c.length) << c.text;
    if (c.length > 0) {
      EXPECT_EQ(sequence.code_point, c.code_point) << c.text;
    }
    EXPECT_EQ(sequence.cut_short, c.cut_short) << c.text;
  }
}

}  // namespace
}  // namespace tovikwap::testing

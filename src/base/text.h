#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovikwap {

// The text with every line break as CR LF, ending in one: the line ends of
// errors.log and of a Windows console program. A CR LF already in the text
// stays one.
std::string with_crlf_lines(std::string_view text);

// ASCII letters in lower case; every other byte as it is, so UTF-8 text
// stays whole.
std::string ascii_lower(std::string_view text);

// The UTF-8 sequence at the start of non-empty text: its length and code
// point. The length is 0 when it is not one (a stray byte, an overlong form,
// a surrogate, past U+10FFFF, cut short); `cut_short` is then the length of
// the start of a sequence that broke off there, 0 for a byte that starts none.
struct Utf8Sequence {
  std::size_t length = 0;
  char32_t code_point = 0;
  std::size_t cut_short = 0;
};
Utf8Sequence utf8_sequence(std::string_view text);

}  // namespace tovikwap

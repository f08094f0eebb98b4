/*
 * Byte-by-byte text helpers that keep no state between calls: line ends are rewritten, ASCII
 * letters lowered, and the first UTF-8 sequence of a text measured and decoded.
 */
#include "base/text.h"

namespace tovikwap {

std::string with_crlf_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The CR of a CR LF is dropped because the LF after it writes both; a lone CR is copied as it
    // is.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  out += "\r\n";
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Utf8Sequence utf8_sequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {.length = 1, .code_point = lead};
  std::size_t length = 0;
  char32_t code_point = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    // After E0 a second byte below A0 would make an overlong form; after ED one above 9F would
    // make a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  Utf8Sequence broken{.cut_short = 1};
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= text.size()) return broken;
    const unsigned char next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return broken;
    // Six bits per continuation byte: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code_point = (code_point << 6) | (next & 0x3F);
    // Counts the bytes that fitted so far: E2 82 followed by a letter returns length 0 and
    // cut_short 2.
    broken.cut_short = i + 1;
  }
  return {.length = length, .code_point = code_point};
}

}  // namespace tovikwap

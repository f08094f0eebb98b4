/*
 * Text helpers that work byte by byte and leave UTF-8 sequences whole.
 */
#include "platform/text.h"

namespace tovikwap::platform {

std::string with_crlf_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Dropped because the LF after it brings its own CR: "a\r\nb" becomes "a\r\nb\r\n", not
    // "a\r\r\nb\r\n".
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

}  // namespace tovikwap::platform

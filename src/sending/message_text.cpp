/*
 * Turns caller text into what the web client is given and into what it should then show, as plain
 * functions of their arguments with no shared state. Text for an address takes two paths from the
 * same input: send_address encodes it for navigation, while address_text decodes it to what the
 * compose box should hold. Text to be typed goes through read_message, which splits it into lines
 * and judges them, and typed_text joins those lines again. same_shown_text then compares either
 * result with what a box displays.
 */
#include "sending/message_text.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "browser/endpoint.h"

namespace tovikwap {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters that stand in a query value as they are; "&" and "#" are left
// out because they would end the value.
bool stays_in_query(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$'()*+,;=:@/?").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string encode_query_value(std::string_view text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a negative char shifted right would index outside kHex; byte 0xE9 gives
    // "%E9".
    const auto c = static_cast<unsigned char>(text[i]);
    // A complete escape is copied whole so that it is not encoded twice: "%41" stays, while the
    // last character of "100%" becomes "%25".
    if (c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += text.substr(i, 3);
      i += 2;
    } else if (stays_in_query(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The code points of UTF-8 text; nullopt when the text is not UTF-8.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  while (!text.empty()) {
    const Utf8Sequence sequence = utf8_sequence(text);
    if (sequence.length == 0) return std::nullopt;
    out.push_back(sequence.code_point);
    text.remove_prefix(sequence.length);
  }
  return out;
}

// What the web client trims from a message (JavaScript's whitespace and
// line terminators).
bool is_whitespace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

bool is_blank(std::string_view text) {
  const auto points = decode_utf8(text);
  // Undecodable text is not blank, so read_message never marks it as having nothing to send.
  if (!points) return false;
  for (const char32_t cp : *points) {
    if (!is_whitespace(cp)) return false;
  }
  return true;
}

std::string code_point_name(char32_t cp) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string digits;
  // Four digits up to U+FFFF and six above it: 0xE000 gives "U+E000", 0x1F600 gives "U+01F600".
  for (int shift = cp > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4) digits += kHex[(cp >> shift) & 15];
  return "U+" + digits;
}

std::vector<std::string> split_lines(const std::string& text) {
  // Starting with one line keeps the result from ever being empty, even for empty text; typable
  // relies on this when it subtracts one from the line count.
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    // The match is case-sensitive: "%0A" stays in the line as three ordinary characters.
    if (text.compare(i, 3, "%0a") == 0) {
      i += 2;
    } else if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] != '\n') {
      lines.back() += text[i];
      continue;
    }
    lines.emplace_back();
  }
  return lines;
}

Status typable(const std::vector<std::string>& lines) {
  std::size_t length = lines.size() - 1;  // each line break is one character
  for (const auto& line : lines) {
    const auto points = decode_utf8(line);
    if (!points) return Status::failure("it is not valid UTF-8");
    for (const char32_t cp : *points) {
      if (cp >= 0xE000 && cp <= 0xE05D)
        return Status::failure("it holds " + code_point_name(cp) + ", a WebDriver key code");
      if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
        return Status::failure("it holds " + code_point_name(cp) + ", a control character");
      // Code points above U+FFFF take two UTF-16 units, so the lines "hi" and one emoji count 1 +
      // 2 + 2 = 5.
      length += cp > 0xFFFF ? 2 : 1;
    }
  }
  if (length > kMessageLimit) {
    return Status::failure("it is " + std::to_string(length) + " characters long, more than the " +
                           std::to_string(kMessageLimit) + " the web client takes");
  }
  return {};
}

}  // namespace

std::string send_address(const std::string& full_number, const std::optional<std::string>& text) {
  std::string address = std::string(browser::kWebClientAddress) + "send?phone=" + full_number;
  if (text) address += "&text=" + encode_query_value(*text);
  return address;
}

bool is_blank_address_text(const std::string& text) { return is_blank(address_text(text)); }

std::string address_text(const std::string& text) {
  // Bytes are gathered before any UTF-8 check because one character may span several escapes:
  // "%C3%A9" is a single letter.
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      // Only a raw "+" turns into a blank; "%2B" was decoded above and stays a plus sign.
      bytes += text[i] == '+' ? ' ' : text[i];
    }
  }
  std::string decoded;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const Utf8Sequence sequence = utf8_sequence(rest);
    if (sequence.length == 0) {
      decoded += "\xEF\xBF\xBD";  // U+FFFD for the broken sequence
      // At least one byte is dropped, so the loop always advances.
      rest.remove_prefix(std::max<size_t>(sequence.cut_short, 1));
    } else {
      decoded += rest.substr(0, sequence.length);
      rest.remove_prefix(sequence.length);
    }
  }
  return decoded;
}

bool same_shown_text(std::string_view expected, std::string_view shown) {
  // Both as their words, each run of whitespace one blank; text that is not
  // UTF-8 compares by its bytes.
  const auto words = [](std::string_view text) {
    std::string out;
    bool blank = false;
    while (!text.empty()) {
      const Utf8Sequence sequence = utf8_sequence(text);
      const size_t length = sequence.length == 0 ? 1 : sequence.length;
      if (sequence.length != 0 && is_whitespace(sequence.code_point)) {
        // The blank is held back until a further word arrives, which drops whitespace at both
        // ends: " a \n b " becomes "a b".
        blank = !out.empty();
      } else {
        if (blank) out += ' ';
        blank = false;
        out += text.substr(0, length);
      }
      text.remove_prefix(length);
    }
    return out;
  };
  return words(expected) == words(shown);
}

std::string typed_text(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

Message read_message(const std::string& text) {
  std::vector<std::string> lines = split_lines(text);
  Status can_type = typable(lines);
  // Must be computed before the lines are moved into the result.
  const bool blank = std::all_of(lines.begin(), lines.end(), is_blank);
  return {.lines = std::move(lines), .typable = std::move(can_type), .blank = blank};
}

std::string file_list_value(const std::vector<std::string>& paths, platform::PathStyle style) {
  std::string value;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) value += '\n';
    std::string path = paths[i];
    if (style == platform::PathStyle::windows) {
      for (char& c : path) {
        // Done for Windows alone, since elsewhere a backslash is an ordinary file name character:
        // "C:/a/b.png" becomes "C:\a\b.png".
        if (c == '/') c = '\\';
      }
    }
    value += path;
  }
  return value;
}

}  // namespace tovikwap

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "job.h"
#include "platform/platform.h"

// The rules for what the program puts into the web client as text: the chat
// address, messages and file lists. Nothing here touches the page.
namespace tovikwap {

// The most characters (UTF-16 code units) the web client takes in a message.
inline constexpr std::size_t kMessageLimit = 65536;

// The address that opens the chat with the number, with the text prefilled
// when one is given. The text comes percent-encoded from the caller; what
// could change the address's parameters (a raw "&" or "#", a space, a
// control or non-ASCII character, a stray "%") is encoded on top.
std::string send_address(const std::string& full_number, const std::optional<std::string>& text = std::nullopt);

// True when the text of a send address, decoded as the web client decodes
// it (%XX, "+" for a blank), holds nothing but whitespace.
bool is_blank_address_text(const std::string& text);

// The text of a send address as the web client reads it into the compose
// box: "+" is a blank, %XX a byte, and bytes that are not UTF-8 become
// U+FFFD.
std::string address_text(const std::string& text);

// Whether a box that shows `shown` holds `expected` and nothing else, as a
// box shows text: it lays out line breaks and runs of blanks its own way
// (no-break spaces among them), so any run of whitespace counts as one
// blank, and whitespace at either end does not count.
bool same_shown_text(std::string_view expected, std::string_view shown);

// The text typed for the lines, a line break between each two.
std::string typed_text(const std::vector<std::string>& lines);

// A message of the mixed modes as it will be typed: "%0a", CR LF, LF and CR
// each end a line; nothing else is decoded. It cannot be typed when it is
// not UTF-8 or holds a WebDriver key code (U+E000 to U+E05D) or a control
// character, which would act as keys or vanish, or when it is longer than
// kMessageLimit. It is blank when its lines hold nothing but whitespace.
Message read_message(const std::string& text);

// The value typed into a file input: the paths in the platform's form with a
// line feed between each two.
std::string file_list_value(const std::vector<std::string>& paths, platform::PathStyle style);

}  // namespace tovikwap

#pragma once

#include <string>
#include <string_view>

namespace tovikwap::platform {

// The text with every line break as CR LF, ending in one: the line ends of
// errors.log and of a Windows console program. A CR LF already in the text
// stays one.
std::string with_crlf_lines(std::string_view text);

// ASCII letters in lower case; every other byte as it is, so UTF-8 text
// stays whole.
std::string ascii_lower(std::string_view text);

}  // namespace tovikwap::platform

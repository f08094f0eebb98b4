#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tovikwap::drivers {

// Paths inside the program are UTF-8 text; std::filesystem would read a
// plain std::string in the ANSI code page on Windows.
inline std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_string(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace tovikwap::drivers

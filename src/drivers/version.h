#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovikwap::drivers {

// A Chrome or ChromeDriver version, MAJOR.MINOR.BUILD.PATCH. Parts compare as
// numbers, so 99 < 100 and .85 < .204.
struct Version {
  std::array<std::uint32_t, 4> parts{};

  std::uint32_t major() const { return parts[0]; }
  // MAJOR.MINOR.BUILD, the key of Chrome for Testing's per-build index.
  std::string build() const;
  bool same_build(const Version& other) const;
  std::string to_string() const;

  auto operator<=>(const Version&) const = default;
};

// Exactly "A.B.C.D" (decimal parts, no other characters); nullopt otherwise.
std::optional<Version> parse_version(std::string_view text);

// The first four-part version inside a text such as "Google Chrome
// 131.0.6778.85", "Chrome/156.0.8078.149" or "ChromeDriver 156.0.8078.149
// (...)"; nullopt when it holds none.
std::optional<Version> find_version(std::string_view text);

}  // namespace tovikwap::drivers

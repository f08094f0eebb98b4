#include "drivers/version.h"

namespace tovikwap::drivers {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Nine digits fit a uint32_t; longer runs are not version parts.
constexpr std::size_t max_part_digits = 9;

}  // namespace

std::string Version::build() const {
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

bool Version::same_build(const Version& other) const {
  return parts[0] == other.parts[0] && parts[1] == other.parts[1] && parts[2] == other.parts[2];
}

std::string Version::to_string() const { return build() + "." + std::to_string(parts[3]); }

std::optional<Version> parse_version(std::string_view text) {
  Version version;
  std::size_t part = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t start = pos;
    std::uint32_t value = 0;
    while (pos < text.size() && is_digit(text[pos])) {
      if (pos - start == max_part_digits) return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    version.parts[part++] = value;
    if (part == version.parts.size()) break;
    if (pos >= text.size() || text[pos] != '.') return std::nullopt;
    ++pos;
  }
  if (pos != text.size()) return std::nullopt;
  return version;
}

std::optional<Version> find_version(std::string_view text) {
  // Looks at each maximal run of digits and dots; "1.2.3.4.5" or "10.1" are
  // not versions, so a run must be exactly four parts.
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!is_digit(text[pos])) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    while (pos < text.size() && (is_digit(text[pos]) || text[pos] == '.')) ++pos;
    std::string_view run = text.substr(start, pos - start);
    // A sentence may end right after the version.
    if (!run.empty() && run.back() == '.') run.remove_suffix(1);
    if (auto version = parse_version(run)) return version;
  }
  return std::nullopt;
}

}  // namespace tovikwap::drivers

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovikwap::drivers::testing {

// One entry of a zip archive made for a test; the optional fields record
// values that differ from the real ones, to make damaged archives.
struct ZipItem {
  std::string name{};
  std::string content{};
  bool deflate = true;
  bool symlink = false;
  std::uint16_t flags = 0;
  std::optional<std::uint16_t> recorded_method = std::nullopt;
  std::optional<std::uint32_t> recorded_size = std::nullopt;
  std::optional<std::uint32_t> recorded_crc = std::nullopt;
};

std::string make_zip(const std::vector<ZipItem>& items);

}  // namespace tovikwap::drivers::testing

/*
 * Filters the listing byte by byte: an 'A' in UTF-16LE, 41 00, becomes plain 41.
 */
#include "platform/process_list.h"

namespace tovikwap::platform {

std::string decode_listing_output(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    if (c != '\0' && c != '\r') text += c;
  }
  return text;
}

}  // namespace tovikwap::platform

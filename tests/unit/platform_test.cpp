#include <gtest/gtest.h>
#include "platform/process_list.h"

namespace tovikwap::testing {
namespace {

std::string utf16le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST(ListingDecoder, FindsTheMarkerInEveryFormTheToolWrites) {
  const std::string listing = "CommandLine\r\n\"C:\\chrome.exe\" --remote-debugging-port=13373 --user-data-dir=C:\\x\r\n";
  std::string damaged = "\xFF\xFE" + utf16le(listing);
  // Through a pipe each LF arrives with an extra CR before it: 0d 00 0d 0a 00.
  for (size_t at = damaged.find(std::string("\n\0", 2)); at != std::string::npos;
       at = damaged.find(std::string("\n\0", 2), at + 3)) {
    damaged.insert(at, "\r");
  }
  for (const std::string& bytes : {utf16le(listing), "\xFF\xFE" + utf16le(listing), damaged, listing}) {
    EXPECT_NE(platform::decode_listing_output(bytes).find("port=13373"), std::string::npos);
  }
  EXPECT_EQ(platform::decode_listing_output(utf16le("Port=13373")).find("port=13373"), std::string::npos);
}

}  // namespace
}  // namespace tovikwap::testing

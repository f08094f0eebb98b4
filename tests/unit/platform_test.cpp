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
  // Through a pipe each LF arrives with an extra CR before it: 0d 00 0d 0a 00.
  std::string damaged = "\xFF\xFE";
  const std::string body = utf16le(listing);
  for (size_t i = 0; i < body.size(); ++i) {
    if (i % 2 == 0 && body[i] == '\n') damaged += '\r';
    damaged += body[i];
  }
  for (const std::string& bytes : {utf16le(listing), "\xFF\xFE" + utf16le(listing), damaged, listing}) {
    EXPECT_NE(platform::decode_listing_output(bytes).find("port=13373"), std::string::npos);
  }
  EXPECT_EQ(platform::decode_listing_output(utf16le("Port=13373")).find("port=13373"), std::string::npos);
}

}  // namespace
}  // namespace tovikwap::testing

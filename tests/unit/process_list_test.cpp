#include <gtest/gtest.h>

#include <string>

#include "platform/process_list.h"
#include "platform/subprocess.h"

#ifndef _WIN32
#include <unistd.h>

#include <filesystem>
#include <fstream>
#endif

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

#ifndef _WIN32
// A process that ends while its cmdline is read makes the read fail; a
// cmdline that is a folder fails the same way, every time.
TEST(ProcListing, AProcessThatCannotBeReadNeverEndsTheListing) {
  const auto root = std::filesystem::temp_directory_path() / ("tovikwap-proc-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "100");
  std::filesystem::create_directories(root / "200" / "cmdline");
  std::filesystem::create_directories(root / "self");
  std::ofstream(root / "100" / "cmdline", std::ios::binary) << std::string("chrome\0--remote-debugging-port=13373\0", 37);
  std::string listing;
  EXPECT_NO_THROW(listing = platform::proc_command_lines(root.string()));
  EXPECT_NE(listing.find("chrome --remote-debugging-port=13373 "), std::string::npos) << listing;
  std::filesystem::remove_all(root);

  // Whole lines, as a parent's line (`timeout`, a debugger) holds this
  // process's line inside its own; and a child of its own, as a test run
  // alone in a PID namespace has no other process to see.
  std::ifstream self("/proc/self/cmdline", std::ios::binary);
  std::string own_line((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  for (char& c : own_line) {
    if (c == '\0') c = ' ';
  }
  const std::string seconds = "60." + std::to_string(::getpid());
  const auto child = platform::system_subprocesses().start("/bin/sleep", {seconds});
  const std::string child_line = "/bin/sleep " + seconds + " ";
  ASSERT_TRUE(child) << child.status().message();
  const auto lists = [](const std::string& lines, const std::string& line) {
    return ("\n" + lines).find("\n" + line + "\n") != std::string::npos;
  };
  const auto all = platform::system_process_list().command_lines();
  ASSERT_TRUE(all) << all.status().message();
  EXPECT_TRUE(lists(*all, own_line)) << own_line;
  // A job's own arguments are no browser.
  const auto others = platform::system_process_list().others_command_lines();
  ASSERT_TRUE(others) << others.status().message();
  EXPECT_FALSE(lists(*others, own_line)) << own_line;
  EXPECT_TRUE(lists(*others, child_line)) << *others;
}
#endif

}  // namespace
}  // namespace tovikwap::testing

#include <gtest/gtest.h>

#include "platform/process_list.h"
#include "platform/program_search.h"
#include "platform/text.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/console.h"
#include "platform/filesystem.h"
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

// errors.log and the Windows console end every line in CR LF, once.
TEST(Text, LineEndsBecomeCrLfOnceAndOnlyAsciiLettersAreLowered) {
  const struct {
    const char* text;
    const char* crlf;
  } cases[] = {
      {"", "\r\n"},
      {"a\nb", "a\r\nb\r\n"},
      {"a\r\nb", "a\r\nb\r\n"},
      {"a\rb", "a\rb\r\n"},
      {"a\n\n", "a\r\n\r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::with_crlf_lines(c.text), c.crlf) << c.text;
  EXPECT_EQ(platform::ascii_lower("MiX_Combined"), "mix_combined");
  EXPECT_EQ(platform::ascii_lower("\xC3\x84RGER \xD0\x96"), "\xC3\x84rger \xD0\x96");  // UTF-8 stays whole
}

// PATH gives only absolute folders, in order; the first folder that holds
// the file wins, whatever its trailing separator.
TEST(ProgramSearch, RelativeAndEmptyPathEntriesAreLeftOutAndTheFirstFileWins) {
  using Folders = std::vector<std::string>;
#ifdef _WIN32
  EXPECT_EQ(platform::path_folders(R"(C:\a;;bin;.;"C:\Program Files\b";\rooted;C:drive-relative;D:\c\)"),
            (Folders{R"(C:\a)", R"(C:\Program Files\b)", R"(D:\c\)"}));
  const Folders folders{"", R"(C:\empty)", R"(C:\a\)", "C:/b"};
  const std::string in_a = R"(C:\a\x.cmd)";
  const std::string in_b = R"(C:/b\x.cmd)";
  const std::string only_in_b = R"(C:/b\y.cmd)";
#else
  EXPECT_EQ(platform::path_folders(R"(/a::bin:.:./c:/b/:"/q")"), (Folders{"/a", "/b/"}));
  const Folders folders{"", "/empty", "/a/", "/b"};
  const std::string in_a = "/a/x.cmd";
  const std::string in_b = "/b/x.cmd";
  const std::string only_in_b = "/b/y.cmd";
#endif
  EXPECT_TRUE(platform::path_folders("").empty());
  std::vector<std::string> looked_at;
  const auto is_file = [&](const std::string& path) {
    looked_at.push_back(path);
    return path == in_a || path == in_b || path == only_in_b;
  };
  EXPECT_EQ(platform::find_in_folders(folders, "x.cmd", is_file), in_a);
  EXPECT_EQ(looked_at.size(), 2u);  // the empty folder is passed over
  EXPECT_EQ(platform::find_in_folders(folders, "y.cmd", is_file), only_in_b);
  EXPECT_EQ(platform::find_in_folders(folders, "z.cmd", is_file), std::nullopt);
}

#ifndef _WIN32
TEST(PosixFullPath, ResolvesDotsAndDoubledSlashesByTheTextAlone) {
  const struct {
    const char* path;
    const char* full;
  } cases[] = {
      {"/home/u/a.pdf", "/home/u/a.pdf"},
      {"/home//u///a.pdf", "/home/u/a.pdf"},
      {"/home/./u/./a.pdf", "/home/u/a.pdf"},
      {"/home/u/docs/../a.pdf", "/home/u/a.pdf"},
      {"/home/u/docs/x/../../a.pdf", "/home/u/a.pdf"},
      {"/../a.pdf", "/a.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::system_filesystem().full_path(c.path), c.full) << c.path;
}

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

  const auto own = platform::system_process_list().command_lines();
  ASSERT_TRUE(own) << own.status().message();
  EXPECT_NE(own->find("unit_tests"), std::string::npos);
}

// The caller closed its end of our standard output: lines are lost, the job
// goes on.
TEST(PosixConsole, ClosedStandardOutputDoesNotEndTheProcess) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);  // no reader from the start
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(ends[1], STDOUT_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    platform::Console& console = platform::system_console();
    for (int i = 0; i < 3; ++i) {
      console.out_line("success");
      console.err_line("Could not write to errors.log");
    }
    ::_exit(7);
  }
  ::close(ends[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 7);
}
#endif

}  // namespace
}  // namespace tovikwap::testing

#include <csignal>
#include <cstdio>

#include "platform/console.h"
#include "platform/text.h"

namespace tovikwap::platform {
namespace {

void write_line(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  // The calling application reads lines as they come.
  std::fflush(stream);
}

class PosixConsole final : public Console {
 public:
  // A caller that closes its end of our output must not end the job: a
  // write to the closed pipe then fails quietly instead of raising SIGPIPE.
  // Made once at start-up, when main() takes the system's console.
  PosixConsole() { std::signal(SIGPIPE, SIG_IGN); }

  void out_line(std::string_view text) override { write_line(stdout, text); }
  void err_line(std::string_view text) override { write_line(stderr, text); }
};

class Utf8FileEncoding final : public FileEncoding {
 public:
  // Each stretch that is not UTF-8 (at most one sequence's worth) becomes
  // U+FFFD, so that the file stays UTF-8.
  Result<FileText> encode(std::string_view utf8) override {
    FileText text;
    text.bytes.reserve(utf8.size());
    while (!utf8.empty()) {
      const Utf8Sequence sequence = utf8_sequence(utf8);
      if (sequence.length > 0) {
        text.bytes.append(utf8.substr(0, sequence.length));
        utf8.remove_prefix(sequence.length);
      } else {
        text.bytes += "\xEF\xBF\xBD";
        text.exact = false;
        utf8.remove_prefix(sequence.cut_short > 0 ? sequence.cut_short : 1);
      }
    }
    return text;
  }
};

}  // namespace

Console& system_console() {
  static PosixConsole console;
  return console;
}

std::vector<std::string> command_line_arguments(int argc, char** argv) { return {argv, argv + argc}; }

FileEncoding& system_file_encoding() {
  static Utf8FileEncoding encoding;
  return encoding;
}

}  // namespace tovikwap::platform

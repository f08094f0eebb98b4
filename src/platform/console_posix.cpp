#include <csignal>
#include <cstdio>

#include "platform/console.h"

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

}  // namespace

Console& system_console() {
  static PosixConsole console;
  return console;
}

std::vector<std::string> command_line_arguments(int argc, char** argv) { return {argv, argv + argc}; }

Result<std::string> to_file_encoding(std::string_view utf8) { return std::string(utf8); }

}  // namespace tovikwap::platform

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

// The length of the UTF-8 sequence at the start of the text, or 0 when it is
// not one (a stray byte, an overlong form, a surrogate, past U+10FFFF, cut
// short); then *cut_short is the length of the start of a sequence that
// broke off there, 0 for a byte that starts none.
size_t utf8_sequence(std::string_view text, size_t* cut_short) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  *cut_short = 0;
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  *cut_short = 1;
  for (size_t i = 1; i < length; ++i) {
    if (i >= text.size()) return 0;
    const unsigned char next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    *cut_short = i + 1;
  }
  return length;
}

class Utf8FileEncoding final : public FileEncoding {
 public:
  // Each stretch that is not UTF-8 (at most one sequence's worth) becomes
  // U+FFFD, so that the file stays UTF-8.
  Result<FileText> encode(std::string_view utf8) override {
    FileText text;
    text.bytes.reserve(utf8.size());
    while (!utf8.empty()) {
      size_t cut_short = 0;
      const size_t length = utf8_sequence(utf8, &cut_short);
      if (length > 0) {
        text.bytes.append(utf8.substr(0, length));
        utf8.remove_prefix(length);
      } else {
        text.bytes += "\xEF\xBF\xBD";
        text.exact = false;
        utf8.remove_prefix(cut_short > 0 ? cut_short : 1);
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

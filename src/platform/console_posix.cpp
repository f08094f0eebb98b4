#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/text.h"
#include "platform/console.h"

namespace tovikwap::platform {
namespace {

int fd_of(Stream stream) { return stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO; }

// Straight to the descriptor: the calling application reads lines as they
// come, and a write that waits for a reader holds no lock of the C library
// that the process's end would wait for. Pieces of at most PIPE_BUF bytes,
// which POSIX has a pipe take whole or not at all: a piece whose write a
// process's end cuts short has none of it in the pipe.
void write_pieces(int fd, std::string_view text, std::size_t skip, const StreamWriter::Wrote& wrote) {
  text.remove_prefix(std::min(skip, text.size()));
  while (!text.empty()) {
    const std::size_t piece = std::min<std::size_t>(text.size(), PIPE_BUF);
    const ssize_t written = ::write(fd, text.data(), piece);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nobody reads any more: the rest is dropped
    wrote(static_cast<std::size_t>(written));
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

class PosixStreamWriter final : public StreamWriter {
 public:
  // A caller that closes its end of our output must not end the job: a
  // write to the closed pipe then fails quietly instead of raising SIGPIPE.
  // Made at start-up, under the program's one console (machine.cpp).
  PosixStreamWriter() { std::signal(SIGPIPE, SIG_IGN); }

  void line(Stream stream, std::string_view utf8, std::size_t skip, const Wrote& wrote) override {
    write_pieces(fd_of(stream), std::string(utf8) + '\n', skip, wrote);
  }
  void bytes(Stream stream, std::string_view bytes, std::size_t skip, const Wrote& wrote) override {
    write_pieces(fd_of(stream), bytes, skip, wrote);
  }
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

std::unique_ptr<StreamWriter> make_system_stream_writer() { return std::make_unique<PosixStreamWriter>(); }

std::vector<std::string> command_line_arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

FileEncoding& system_file_encoding() {
  static Utf8FileEncoding encoding;
  return encoding;
}

}  // namespace tovikwap::platform

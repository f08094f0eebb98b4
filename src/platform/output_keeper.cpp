/*
 * Turns a list of pending output into one run of bytes and back. encode_pending writes each part
 * with its length in front, so the text may hold line ends or any other byte, and decode_pending
 * walks the same layout with read_number. Decoding is all or nothing: one malformed part fails the
 * whole input.
 */
#include "platform/output_keeper.h"

#include <charconv>

namespace tovikwap::platform {

// Each part: its stream and kind ("o"/"e", "l"/"b"), what the reader took of
// it and its length in decimal, a line end, then the text as it is.
std::string encode_pending(const std::vector<PendingOutput>& output) {
  std::string bytes;
  for (const PendingOutput& part : output) {
    bytes += part.stream == Stream::out ? 'o' : 'e';
    bytes += part.line ? 'l' : 'b';
    // A line of standard output with 2 taken and the text hello becomes "ol 2 5", a line end, then
    // hello.
    bytes += ' ' + std::to_string(part.written) + ' ' + std::to_string(part.text.size()) + '\n';
    bytes += part.text;
  }
  return bytes;
}

namespace {

// Takes the digits before end and drops both from rest; an empty, signed, overflowing or partly
// numeric field fails and leaves rest as it was.
bool read_number(std::string_view& rest, char end, std::size_t& value) {
  const auto at = rest.find(end);
  if (at == std::string_view::npos) return false;
  const auto [stop, error] = std::from_chars(rest.data(), rest.data() + at, value);
  if (error != std::errc() || stop != rest.data() + at || at == 0) return false;
  rest.remove_prefix(at + 1);
  return true;
}

}  // namespace

Result<std::vector<PendingOutput>> decode_pending(std::string_view bytes) {
  std::vector<PendingOutput> output;
  while (!bytes.empty()) {
    const Status cut = Status::failure("the output handed over is cut short or not in its form");
    if (bytes.size() < 3 || (bytes[0] != 'o' && bytes[0] != 'e') || (bytes[1] != 'l' && bytes[1] != 'b') ||
        bytes[2] != ' ') {
      return cut;
    }
    PendingOutput part;
    part.stream = bytes[0] == 'o' ? Stream::out : Stream::err;
    part.line = bytes[1] == 'l';
    bytes.remove_prefix(3);
    std::size_t size = 0;
    // The size check has to come before substr, which would quietly give a shorter text.
    if (!read_number(bytes, ' ', part.written) || !read_number(bytes, '\n', size) || bytes.size() < size) return cut;
    part.text = std::string(bytes.substr(0, size));
    bytes.remove_prefix(size);
    output.push_back(std::move(part));
  }
  return output;
}

}  // namespace tovikwap::platform

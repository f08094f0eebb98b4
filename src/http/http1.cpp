/*
 * Builds the text of an HTTP/1.1 request and parses one answer off a loopback socket. read_answer
 * makes a Reader for a single call, and its read() goes through the status line, the header fields
 * and then the body, whose framing those fields decide. The helpers that take lines or byte counts
 * share buffer_ and position_, and turn to more() when the unread part is too short. Waiting
 * happens in more() alone, so the deadline holds for head and body alike.
 */
#include "http/http1.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "base/text.h"

namespace tovikwap::http::http1 {
namespace {

using platform::LoopbackSocket;
using Kind = Status::Kind;

Status too_large() { return Status::failure("the answer is too large"); }

class Reader {
 public:
  Reader(LoopbackSocket& socket, platform::Clock& clock, platform::Clock::TimePoint deadline, std::size_t max_body)
      : socket_(socket), clock_(clock), deadline_(deadline), max_body_(max_body) {}

  Result<Answer> read() {
    for (;;) {
      const auto status_line = head_line();
      if (!status_line) return status_line.status();
      const auto status = status_of(*status_line);
      if (!status) return status.status();
      Answer answer;
      answer.status = *status;
      // HTTP/1.1 keeps a connection open unless told otherwise and HTTP/1.0 does not; a Connection
      // field further down overrides this start value.
      answer.keep_alive = status_line->compare(0, 8, "HTTP/1.0") != 0;
      std::optional<std::size_t> length;
      bool chunked = false;
      for (;;) {
        const auto field = line();
        if (!field) return field.status();
        if (field->empty()) break;
        const auto colon = field->find(':');
        if (colon == std::string::npos) continue;
        const std::string name = ascii_lower(field->substr(0, colon));
        std::string value = field->substr(colon + 1);
        // For a value of nothing but blanks the search gives npos, and erase then clears the whole
        // string.
        value.erase(0, value.find_first_not_of(" \t"));
        const std::string value_lower = ascii_lower(value);
        if (name == "content-length") {
          const auto size = parse_size(value, 10);
          if (!size) return size.status();
          length = *size;
        } else if (name == "transfer-encoding") {
          chunked = value_lower.find("chunked") != std::string::npos;
        } else if (name == "connection") {
          if (value_lower.find("close") != std::string::npos) answer.keep_alive = false;
          if (value_lower.find("keep-alive") != std::string::npos) answer.keep_alive = true;
        }
      }
      // An interim answer is a head without a body, so position_ already stands at the next status
      // line; the flags start afresh with the loop.
      if (answer.status >= 100 && answer.status < 200) continue;  // an interim answer
      // These two never carry a body. Without this return, an answer lacking a Content-Length
      // would go to rest() and wait for a close that a kept-open connection does not bring.
      if (answer.status == 204 || answer.status == 304) return answer;
      // Chunked framing wins over a Content-Length when both are given, as HTTP requires.
      auto body = chunked ? chunked_body() : length ? bytes(*length) : rest();
      if (!body) return body.status();
      answer.body = std::move(*body);
      if (!chunked && !length) answer.keep_alive = false;  // the body ended with the connection
      return answer;
    }
  }

 private:
  Result<long> status_of(const std::string& status_line) const {
    // "HTTP/1.1 200 OK"
    if (status_line.compare(0, 5, "HTTP/") != 0 || status_line.size() < 12) {
      return Status::failure("not an HTTP answer: " + status_line.substr(0, 80), Kind::refused);
    }
    // The length check above makes this substr valid: in "HTTP/1.1 200 OK" the code starts at
    // index 9, giving "200".
    const auto code = parse_size(status_line.substr(9, 3), 10);
    if (!code) return code.status();
    return static_cast<long>(*code);
  }

  // Reads leading digits and stops at the first other character, so a chunk line "1a;x" in base 16
  // gives 1 * 16 + 10 = 26 and its extension is ignored. Text that does not begin with a digit is
  // a failure.
  Result<size_t> parse_size(const std::string& text, int base) const {
    size_t value = 0;
    size_t digits = 0;
    for (char c : text) {
      const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                            ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                            : -1;
      if (digit < 0) break;
      value = value * static_cast<size_t>(base) + static_cast<size_t>(digit);
      // Checked at each digit: even a thirteenth hex digit makes at most 52 bits, so a 64-bit
      // size_t cannot wrap before the number is refused. Leading zeros count as digits.
      if (++digits > 12 || value > max_body_) return too_large();
    }
    if (digits == 0) return Status::failure("an unreadable size in the answer: " + text.substr(0, 40));
    return value;
  }

  // Waits for more bytes; a connection that ends before the answer is whole
  // is a failure, and `ended_` tells it from the others.
  Status more() {
    // Also stops a header line that never ends, since line() comes through here for more bytes.
    if (buffer_.size() - position_ > max_body_) return too_large();
    // The new bytes have to be added behind the old ones, as position_ and the unread part stay
    // valid across this call.
    switch (socket_.receive(buffer_, time_left(clock_, deadline_))) {
      case LoopbackSocket::Transfer::ok:
        received_nothing_ = false;
        return {};
      case LoopbackSocket::Transfer::closed:
        ended_ = true;
        return Status::failure("the connection closed before the answer was complete",
                               received_nothing_ ? Kind::unreachable : Kind::failed);
      case LoopbackSocket::Transfer::timed_out:
        return Status::failure("no answer within the time limit", Kind::timed_out);
      case LoopbackSocket::Transfer::failed:
        break;
    }
    return Status::failure("the connection failed: " + socket_.error());
  }

  // The status line: what cannot begin one is told at its first bytes, even
  // from a server that never ends a line.
  Result<std::string> head_line() {
    for (;;) {
      const std::string_view start("HTTP/");
      const std::size_t have = std::min(buffer_.size() - position_, start.size());
      // Compares just the bytes that have come, five at most: "HT" still fits and waits for more,
      // "SSH" is refused at once, and an empty buffer matches.
      if (start.compare(0, have, buffer_, position_, have) != 0) {
        return Status::failure("not an HTTP answer: " + buffer_.substr(position_, 80), Kind::refused);
      }
      if (buffer_.find("\r\n", position_) != std::string::npos) return line();
      if (Status waited = more(); !waited.ok()) return waited;
    }
  }

  Result<std::string> line() {
    for (;;) {
      const auto end = buffer_.find("\r\n", position_);
      if (end != std::string::npos) {
        std::string text = buffer_.substr(position_, end - position_);
        position_ = end + 2;
        return text;
      }
      if (Status waited = more(); !waited.ok()) return waited;
    }
  }

  Result<std::string> bytes(size_t count) {
    // parse_size has already held count to max_body_, so the size check in more() cannot fire
    // while bytes are still lacking.
    while (buffer_.size() - position_ < count) {
      if (Status waited = more(); !waited.ok()) return waited;
    }
    std::string text = buffer_.substr(position_, count);
    position_ += count;
    return text;
  }

  Result<std::string> rest() {
    for (;;) {
      if (Status waited = more(); !waited.ok()) {
        // Here the connection's end completes the body; a timeout, a socket error or too many
        // bytes remains a failure.
        if (!ended_) return waited;
        break;
      }
    }
    std::string text = buffer_.substr(position_);
    position_ = buffer_.size();
    return text;
  }

  // For "5", "hello", "0" and a blank line, each ended by CRLF: the size is 5, bytes() takes
  // "hello", line() takes the empty rest of that line, and the 0 leads to the trailer loop, which
  // the blank line ends.
  Result<std::string> chunked_body() {
    std::string body;
    for (;;) {
      const auto size_line = line();
      if (!size_line) return size_line.status();
      const auto size = parse_size(*size_line, 16);
      if (!size) return size.status();
      if (*size == 0) break;
      // parse_size limits a single chunk; this limits their sum.
      if (body.size() + *size > max_body_) return too_large();
      const auto chunk = bytes(*size);
      if (!chunk) return chunk.status();
      body += *chunk;
      const auto chunk_end = line();
      if (!chunk_end) return chunk_end.status();
      if (!chunk_end->empty()) return Status::failure("a chunk of the answer does not end where its size says");
    }
    for (;;) {  // trailer fields
      const auto field = line();
      if (!field) return field.status();
      if (field->empty()) return body;
    }
  }

  LoopbackSocket& socket_;
  platform::Clock& clock_;
  platform::Clock::TimePoint deadline_;
  // A bound in every case: 0 does not mean "no limit" here, as it does in Options.
  std::size_t max_body_;
  // Holds all that was received; position_ marks the first unread byte, and consumed bytes are not
  // erased.
  std::string buffer_;
  size_t position_ = 0;
  bool received_nothing_ = true;
  bool ended_ = false;
};

}  // namespace

std::string request_text(const std::string& method, int port, const std::string& target, const std::string& body,
                         bool close) {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nAccept: application/json\r\n";
  // A POST or PUT without a body still states Content-Length: 0, so the server need not guess
  // whether one follows.
  if (!body.empty() || method == "POST" || method == "PUT") {
    text += "Content-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n";
  }
  if (close) text += "Connection: close\r\n";
  text += "\r\n";
  text += body;
  return text;
}

Result<Answer> read_answer(LoopbackSocket& socket, platform::Clock& clock, platform::Clock::TimePoint deadline,
                           std::size_t max_body) {
  return Reader(socket, clock, deadline, max_body).read();
}

std::chrono::milliseconds time_left(platform::Clock& clock, platform::Clock::TimePoint deadline) {
  // The cast drops fractions, so less than a millisecond left counts as 0, like a deadline already
  // past.
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now()));
}

}  // namespace tovikwap::http::http1

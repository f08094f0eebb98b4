#include "http/http1.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "platform/text.h"

namespace tovikwap::http::http1 {
namespace {

using platform::LoopbackSocket;
using Kind = Fault::Kind;

class Reader {
 public:
  Reader(LoopbackSocket& socket, platform::Clock& clock, platform::Clock::TimePoint deadline, std::size_t max_body)
      : socket_(socket), clock_(clock), deadline_(deadline), max_body_(max_body) {}

  Answer read() {
    for (;;) {
      const std::string status_line = head_line();
      Answer answer;
      answer.status = status_of(status_line);
      answer.keep_alive = status_line.compare(0, 8, "HTTP/1.0") != 0;
      std::optional<std::size_t> length;
      bool chunked = false;
      for (std::string field = line(); !field.empty(); field = line()) {
        const auto colon = field.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = platform::ascii_lower(field.substr(0, colon));
        std::string value = field.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        const std::string value_lower = platform::ascii_lower(value);
        if (name == "content-length") {
          length = parse_size(value, 10);
        } else if (name == "transfer-encoding") {
          chunked = value_lower.find("chunked") != std::string::npos;
        } else if (name == "connection") {
          if (value_lower.find("close") != std::string::npos) answer.keep_alive = false;
          if (value_lower.find("keep-alive") != std::string::npos) answer.keep_alive = true;
        }
      }
      if (answer.status >= 100 && answer.status < 200) continue;  // an interim answer
      if (answer.status == 204 || answer.status == 304) return answer;
      if (chunked) {
        answer.body = chunked_body();
      } else if (length) {
        answer.body = bytes(*length);
      } else {
        answer.body = rest();  // ends with the connection
        answer.keep_alive = false;
      }
      return answer;
    }
  }

 private:
  long status_of(const std::string& status_line) const {
    // "HTTP/1.1 200 OK"
    if (status_line.compare(0, 5, "HTTP/") != 0 || status_line.size() < 12) {
      throw Fault{Kind::not_http, "not an HTTP answer: " + status_line.substr(0, 80)};
    }
    return static_cast<long>(parse_size(status_line.substr(9, 3), 10));
  }

  size_t parse_size(const std::string& text, int base) const {
    size_t value = 0;
    size_t digits = 0;
    for (char c : text) {
      const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                            ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                            : -1;
      if (digit < 0) break;
      value = value * static_cast<size_t>(base) + static_cast<size_t>(digit);
      if (++digits > 12 || value > max_body_) throw Fault{Kind::failed, "the answer is too large"};
    }
    if (digits == 0) throw Fault{Kind::failed, "an unreadable size in the answer: " + text.substr(0, 40)};
    return value;
  }

  // Waits for more bytes; a connection that ends before the answer is whole
  // is a fault.
  void more() {
    if (buffer_.size() - position_ > max_body_) throw Fault{Kind::failed, "the answer is too large"};
    switch (socket_.receive(buffer_, time_left(clock_, deadline_))) {
      case LoopbackSocket::Transfer::ok:
        received_nothing_ = false;
        return;
      case LoopbackSocket::Transfer::closed:
        throw Fault{Kind::closed, "the connection closed before the answer was complete", received_nothing_};
      case LoopbackSocket::Transfer::timed_out:
        throw Fault{Kind::timed_out, "no answer within the time limit"};
      case LoopbackSocket::Transfer::failed:
        throw Fault{Kind::failed, "the connection failed: " + socket_.error()};
    }
  }

  // The status line: what cannot begin one is told at its first bytes, even
  // from a server that never ends a line.
  std::string head_line() {
    for (;;) {
      const std::string_view start("HTTP/");
      const std::size_t have = std::min(buffer_.size() - position_, start.size());
      if (start.compare(0, have, buffer_, position_, have) != 0) {
        throw Fault{Kind::not_http, "not an HTTP answer: " + buffer_.substr(position_, 80)};
      }
      if (buffer_.find("\r\n", position_) != std::string::npos) return line();
      more();
    }
  }

  std::string line() {
    for (;;) {
      const auto end = buffer_.find("\r\n", position_);
      if (end != std::string::npos) {
        std::string text = buffer_.substr(position_, end - position_);
        position_ = end + 2;
        return text;
      }
      more();
    }
  }

  std::string bytes(size_t count) {
    while (buffer_.size() - position_ < count) more();
    std::string text = buffer_.substr(position_, count);
    position_ += count;
    return text;
  }

  std::string rest() {
    for (;;) {
      try {
        more();
      } catch (const Fault& fault) {
        if (fault.kind != Kind::closed) throw;
        break;
      }
    }
    std::string text = buffer_.substr(position_);
    position_ = buffer_.size();
    return text;
  }

  std::string chunked_body() {
    std::string body;
    for (;;) {
      const size_t size = parse_size(line(), 16);
      if (size == 0) break;
      if (body.size() + size > max_body_) throw Fault{Kind::failed, "the answer is too large"};
      body += bytes(size);
      if (!line().empty()) throw Fault{Kind::failed, "a chunk of the answer does not end where its size says"};
    }
    while (!line().empty()) {
    }  // trailer fields
    return body;
  }

  LoopbackSocket& socket_;
  platform::Clock& clock_;
  platform::Clock::TimePoint deadline_;
  std::size_t max_body_;
  std::string buffer_;
  size_t position_ = 0;
  bool received_nothing_ = true;
};

}  // namespace

std::string request_text(const std::string& method, int port, const std::string& target, const std::string& body,
                         bool close) {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nAccept: application/json\r\n";
  if (!body.empty() || method == "POST" || method == "PUT") {
    text += "Content-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n";
  }
  if (close) text += "Connection: close\r\n";
  text += "\r\n";
  text += body;
  return text;
}

Answer read_answer(LoopbackSocket& socket, platform::Clock& clock, platform::Clock::TimePoint deadline,
                   std::size_t max_body) {
  return Reader(socket, clock, deadline, max_body).read();
}

std::chrono::milliseconds time_left(platform::Clock& clock, platform::Clock::TimePoint deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now()));
}

}  // namespace tovikwap::http::http1

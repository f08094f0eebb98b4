#include "http/loopback_client.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "platform/loopback_socket.h"
#include "platform/text.h"

namespace tovikwap::http {
namespace {

using platform::LoopbackSocket;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Far above anything ChromeDriver answers to our commands.
constexpr size_t kMaxAnswer = 64u << 20;

struct Address {
  int port = 0;
  std::string target;  // path and query
};

Address parse_address(const std::string& url) {
  for (const char* prefix : {"http://127.0.0.1:", "http://localhost:"}) {
    const std::string_view start(prefix);
    if (url.compare(0, start.size(), start) != 0) continue;
    size_t at = start.size();
    int port = 0;
    while (at < url.size() && std::isdigit(static_cast<unsigned char>(url[at])) && port <= 65535) {
      port = port * 10 + (url[at++] - '0');
    }
    if (port <= 0 || port > 65535 || (at < url.size() && url[at] != '/')) break;
    return Address{port, at < url.size() ? url.substr(at) : "/"};
  }
  throw Error("Not a local http address: " + url);
}


// Why an exchange failed, and whether a fresh connection may try it again.
struct ExchangeFailure {
  std::string reason;
  bool retry_on_fresh_connection = false;
};

// Reads one answer from a connection, each wait bounded by the deadline.
class AnswerReader {
 public:
  AnswerReader(LoopbackSocket& socket, steady_clock::time_point deadline) : socket_(socket), deadline_(deadline) {}

  // The answer and whether the connection may carry another request.
  std::pair<Response, bool> read() {
    for (;;) {
      const std::string status_line = line();
      Response response;
      response.status = status_of(status_line);
      bool keep_alive = status_line.compare(0, 8, "HTTP/1.0") != 0;
      std::optional<size_t> length;
      bool chunked = false;
      for (std::string header = line(); !header.empty(); header = line()) {
        const auto colon = header.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = platform::ascii_lower(header.substr(0, colon));
        std::string value = header.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        const std::string value_lower = platform::ascii_lower(value);
        if (name == "content-length") {
          length = parse_size(value, 10);
        } else if (name == "transfer-encoding") {
          chunked = value_lower.find("chunked") != std::string::npos;
        } else if (name == "connection") {
          if (value_lower.find("close") != std::string::npos) keep_alive = false;
          if (value_lower.find("keep-alive") != std::string::npos) keep_alive = true;
        }
      }
      if (response.status >= 100 && response.status < 200) continue;  // an interim answer
      if (response.status == 204 || response.status == 304) return {std::move(response), keep_alive};
      if (chunked) {
        response.body = chunked_body();
      } else if (length) {
        response.body = bytes(*length);
      } else {
        response.body = rest();  // ends with the connection
        keep_alive = false;
      }
      return {std::move(response), keep_alive};
    }
  }

 private:
  long status_of(const std::string& status_line) {
    if (status_line.compare(0, 5, "HTTP/") != 0 || status_line.size() < 12) {
      throw ExchangeFailure{"not an HTTP answer: " + status_line.substr(0, 80)};
    }
    return static_cast<long>(parse_size(status_line.substr(9, 3), 10));
  }

  static size_t parse_size(const std::string& text, int base) {
    size_t value = 0;
    size_t digits = 0;
    for (char c : text) {
      const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                            ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                            : -1;
      if (digit < 0) break;
      value = value * static_cast<size_t>(base) + static_cast<size_t>(digit);
      if (++digits > 12 || value > kMaxAnswer) throw ExchangeFailure{"the answer is too large"};
    }
    if (digits == 0) throw ExchangeFailure{"an unreadable size in the answer: " + text.substr(0, 40)};
    return value;
  }

  // Waits for more bytes; a closed connection before the answer is complete
  // is a failure.
  void more() {
    if (buffer_.size() > kMaxAnswer) throw ExchangeFailure{"the answer is too large"};
    const auto left = std::chrono::duration_cast<milliseconds>(deadline_ - steady_clock::now());
    switch (socket_.receive(buffer_, std::max(left, milliseconds(0)))) {
      case LoopbackSocket::Transfer::ok:
        received_nothing_ = false;
        return;
      case LoopbackSocket::Transfer::closed:
        throw ExchangeFailure{"the connection closed before the answer was complete", received_nothing_};
      case LoopbackSocket::Transfer::timed_out:
        throw ExchangeFailure{"no answer within the time limit"};
      case LoopbackSocket::Transfer::failed:
        throw ExchangeFailure{"the connection failed: " + socket_.error()};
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
      const auto left = std::chrono::duration_cast<milliseconds>(deadline_ - steady_clock::now());
      const auto status = socket_.receive(buffer_, std::max(left, milliseconds(0)));
      if (status == LoopbackSocket::Transfer::closed) break;
      if (status == LoopbackSocket::Transfer::timed_out) throw ExchangeFailure{"no answer within the time limit"};
      if (status == LoopbackSocket::Transfer::failed) {
        throw ExchangeFailure{"the connection failed: " + socket_.error()};
      }
      if (buffer_.size() > kMaxAnswer) throw ExchangeFailure{"the answer is too large"};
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
      if (body.size() + size > kMaxAnswer) throw ExchangeFailure{"the answer is too large"};
      body += bytes(size);
      if (!line().empty()) throw ExchangeFailure{"a chunk of the answer does not end where its size says"};
    }
    while (!line().empty()) {
    }  // trailer fields
    return body;
  }

  LoopbackSocket& socket_;
  steady_clock::time_point deadline_;
  std::string buffer_;
  size_t position_ = 0;
  bool received_nothing_ = true;
};

class LoopbackClient final : public Client {
 public:
  Response send(const Request& request) override {
    const Address address = parse_address(request.url);
    const auto deadline = steady_clock::now() + request.timeout;
    const std::string message = serialize(request, address);
    if (socket_ && (port_ != address.port || socket_->stale())) socket_.reset();
    for (;;) {
      const bool reused = socket_ != nullptr;
      if (!socket_) open(address.port, deadline);
      try {
        return exchange(message, deadline);
      } catch (const ExchangeFailure& failure) {
        socket_.reset();
        if (!(reused && failure.retry_on_fresh_connection)) {
          throw Error(request.method + " " + request.url + ": " + failure.reason);
        }
      }
    }
  }

 private:
  static std::string serialize(const Request& request, const Address& address) {
    std::string message = request.method + " " + address.target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(address.port) + "\r\nAccept: application/json\r\n";
    if (!request.body.empty() || request.method == "POST") {
      message += "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
                 std::to_string(request.body.size()) + "\r\n";
    }
    message += "\r\n";
    message += request.body;
    return message;
  }

  void open(int port, steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    auto connected = LoopbackSocket::connect(port, std::max(left, milliseconds(0)));
    if (!connected) {
      throw Error("Cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + connected.status().message());
    }
    socket_ = std::move(*connected);
    port_ = port;
  }

  Response exchange(const std::string& message, steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    switch (socket_->send_all(message, std::max(left, milliseconds(0)))) {
      case LoopbackSocket::Transfer::ok:
        break;
      case LoopbackSocket::Transfer::closed:
        throw ExchangeFailure{"the connection closed: " + socket_->error(), true};
      case LoopbackSocket::Transfer::timed_out:
        throw ExchangeFailure{"the request could not be sent within the time limit"};
      case LoopbackSocket::Transfer::failed:
        throw ExchangeFailure{"the connection failed: " + socket_->error()};
    }
    AnswerReader reader(*socket_, deadline);
    auto [response, keep_alive] = reader.read();
    if (!keep_alive) socket_.reset();
    return std::move(response);
  }

  std::unique_ptr<LoopbackSocket> socket_;
  int port_ = 0;
};

}  // namespace

std::unique_ptr<Client> make_loopback_client() { return std::make_unique<LoopbackClient>(); }

}  // namespace tovikwap::http

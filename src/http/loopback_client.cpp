#include "http/loopback_client.h"

#include <cctype>

#include "http/http1.h"
#include "platform/loopback_socket.h"

namespace tovikwap::http {
namespace {

using platform::LoopbackSocket;
using TimePoint = platform::Clock::TimePoint;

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

class LoopbackClient final : public Client {
 public:
  explicit LoopbackClient(platform::Clock& clock) : clock_(clock) {}

  Response send(const Request& request) override {
    const Address address = parse_address(request.url);
    const auto deadline = clock_.now() + request.timeout;
    const std::string message =
        http1::request_text(request.method, address.port, address.target, request.body, /*close=*/false);
    if (socket_ && (port_ != address.port || socket_->stale())) socket_.reset();
    for (;;) {
      const bool reused = socket_ != nullptr;
      if (!socket_) open(address.port, deadline);
      try {
        return exchange(message, deadline);
      } catch (const http1::Fault& fault) {
        socket_.reset();
        if (!(reused && fault.nothing_received)) {
          throw Error(request.method + " " + request.url + ": " + fault.reason);
        }
      }
    }
  }

 private:
  void open(int port, TimePoint deadline) {
    auto connected = LoopbackSocket::connect(port, http1::time_left(clock_, deadline));
    if (!connected) {
      throw Error("Cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + connected.status().message());
    }
    socket_ = std::move(*connected);
    port_ = port;
  }

  Response exchange(const std::string& message, TimePoint deadline) {
    using Kind = http1::Fault::Kind;
    switch (socket_->send_all(message, http1::time_left(clock_, deadline))) {
      case LoopbackSocket::Transfer::ok:
        break;
      case LoopbackSocket::Transfer::closed:
        throw http1::Fault{Kind::closed, "the connection closed: " + socket_->error(), true};
      case LoopbackSocket::Transfer::timed_out:
        throw http1::Fault{Kind::timed_out, "the request could not be sent within the time limit"};
      case LoopbackSocket::Transfer::failed:
        throw http1::Fault{Kind::failed, "the connection failed: " + socket_->error()};
    }
    http1::Answer answer = http1::read_answer(*socket_, clock_, deadline, kMaxAnswer);
    if (!answer.keep_alive) socket_.reset();
    Response response;
    response.status = answer.status;
    response.body = std::move(answer.body);
    return response;
  }

  platform::Clock& clock_;
  std::unique_ptr<LoopbackSocket> socket_;
  int port_ = 0;
};

}  // namespace

std::unique_ptr<Client> make_loopback_client(platform::Clock& clock) { return std::make_unique<LoopbackClient>(clock); }

}  // namespace tovikwap::http

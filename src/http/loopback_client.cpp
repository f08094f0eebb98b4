/*
 * Sends HTTP requests to a local server over a connection kept between calls. A request's URL is
 * first split into port and target, then the kept socket is reused or a new one opened, and the
 * message is written and its answer read. One deadline, fixed when the request starts, covers
 * connecting, sending, reading and a possible second attempt. The kept socket and its port are
 * state shared by these steps, so calls must not overlap.
 */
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

using Kind = Status::Kind;

struct Address {
  int port = 0;
  std::string target;  // path and query
};

Result<Address> parse_address(const std::string& url) {
  for (const char* prefix : {"http://127.0.0.1:", "http://localhost:"}) {
    const std::string_view start(prefix);
    if (url.compare(0, start.size(), start) != 0) continue;
    size_t at = start.size();
    int port = 0;
    // Stopping once the port passes 65535 keeps a long digit string from overflowing int:
    // "99999999" stops at 99999 and is refused below.
    while (at < url.size() && std::isdigit(static_cast<unsigned char>(url[at])) && port <= 65535) {
      port = port * 10 + (url[at++] - '0');
    }
    if (port <= 0 || port > 65535 || (at < url.size() && url[at] != '/')) break;
    return Address{port, at < url.size() ? url.substr(at) : "/"};
  }
  return Status::failure("Not a local http address: " + url, Kind::refused);
}

class LoopbackClient final : public Client {
 public:
  explicit LoopbackClient(platform::Clock& clock) : clock_(clock) {}

  Result<Response> send(const Request& request) override {
    const auto address = parse_address(request.url);
    if (!address) return address.status();
    const auto deadline = clock_.now() + request.timeout;
    const std::string message =
        http1::request_text(request.method, address->port, address->target, request.body, /*close=*/false);
    // A kept socket serves one port only, so a request for another port drops it.
    if (socket_ && (port_ != address->port || socket_->stale())) socket_.reset();
    for (;;) {
      // Noted before a socket is opened, since afterwards both cases look alike. A retry starts
      // with no socket, so this is false on the second pass and the loop ends there at the latest.
      const bool reused = socket_ != nullptr;
      if (!socket_) {
        if (Status opened = open(address->port, deadline); !opened.ok()) return opened;
      }
      auto response = exchange(message, deadline);
      if (response) return response;
      // After a failure the rest of a late answer could still arrive on this socket and be taken
      // for the next request's answer.
      socket_.reset();
      // Only a reused connection that ended before any byte of the answer is
      // one the server had closed; any other failure is the request's.
      if (!(reused && response.status().kind() == Kind::unreachable)) {
        return Status::failure(request.method + " " + request.url + ": " + response.status().message(),
                               response.status().kind());
      }
    }
  }

 private:
  Status open(int port, TimePoint deadline) {
    auto connected = LoopbackSocket::connect(port, http1::time_left(clock_, deadline));
    if (!connected) {
      return Status::failure("Cannot connect to 127.0.0.1:" + std::to_string(port) + ": " +
                                 connected.status().message(),
                             Kind::unreachable);
    }
    socket_ = std::move(*connected);
    port_ = port;
    return {};
  }

  // The answer, or the failure as http1.h tells it: unreachable when the
  // connection ended before any byte of the answer came.
  Result<Response> exchange(const std::string& message, TimePoint deadline) {
    switch (socket_->send_all(message, http1::time_left(clock_, deadline))) {
      case LoopbackSocket::Transfer::ok:
        break;
      case LoopbackSocket::Transfer::closed:
        return Status::failure("the connection closed: " + socket_->error(), Kind::unreachable);
      case LoopbackSocket::Transfer::timed_out:
        return Status::failure("the request could not be sent within the time limit", Kind::timed_out);
      case LoopbackSocket::Transfer::failed:
        return Status::failure("the connection failed: " + socket_->error());
    }
    auto answer = http1::read_answer(*socket_, clock_, deadline, kMaxAnswer);
    if (!answer) return answer.status();
    // The server will not take another request on this connection; the next send() opens a fresh
    // one.
    if (!answer->keep_alive) socket_.reset();
    Response response;
    response.status = answer->status;
    response.body = std::move(answer->body);
    return response;
  }

  platform::Clock& clock_;
  std::unique_ptr<LoopbackSocket> socket_;
  int port_ = 0;
};

}  // namespace

std::unique_ptr<Client> make_loopback_client(platform::Clock& clock) { return std::make_unique<LoopbackClient>(clock); }

}  // namespace tovikwap::http

// The client of ChromeDriver against a local server that answers, drops or
// never answers, as a ChromeDriver may.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "http/loopback_client.h"

namespace tovikwap::http {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void close_socket(Socket s) { closesocket(s); }
// Once per process, as the client itself does.
void start_sockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void close_socket(Socket s) { ::close(s); }
void start_sockets() {}
#endif

enum class Behaviour {
  keep_alive,          // answers by Content-Length and keeps the connection open
  chunked,             // answers in chunks and keeps the connection open
  drop_after_each,     // answers, then closes without saying so
  drop_second_request, // answers the first request of a connection, closes on the second
  drop_every_request,  // reads each request and closes without an answer
  never_answer,        // reads the request and stays silent
};

// One connection at a time on a free loopback port. It looks for its stop
// every few milliseconds rather than being woken: a blocked call on another
// thread is not reliably woken under Wine.
class Server {
 public:
  explicit Server(Behaviour behaviour) : behaviour_(behaviour) {
    start_sockets();
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~Server() {
    stopping_ = true;
    thread_.join();
    close_socket(listener_);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int connections() const { return connections_; }
  int requests() const { return requests_; }

  // Waits (at most two seconds) until the server has done all it does for
  // the requests it took, closing a connection included.
  bool settled() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (handled_ != requests_) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  // Waits until the socket can be read; false once the server stops.
  bool readable(Socket socket) const {
    while (!stopping_) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(socket, &set);
      timeval pause{0, 10000};
      if (select(static_cast<int>(socket + 1), &set, nullptr, nullptr, &pause) > 0) return true;
    }
    return false;
  }

  void serve() {
    while (readable(listener_)) {
      const Socket peer = accept(listener_, nullptr, nullptr);
      if (peer == kNoSocket) continue;
      ++connections_;
      bool open = true;
      for (int on_connection = 1; open && read_request(peer); ++on_connection) {
        ++requests_;
        open = answer(peer, on_connection);
        if (!open) close_socket(peer);
        ++handled_;
      }
      if (open) close_socket(peer);
    }
  }

  // Answers one request as the behaviour says; false when the connection is
  // to be closed.
  bool answer(Socket peer, int on_connection) {
    if (behaviour_ == Behaviour::never_answer) {
      while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return false;
    }
    if (behaviour_ == Behaviour::drop_every_request ||
        (behaviour_ == Behaviour::drop_second_request && on_connection == 2)) {
      return false;
    }
    const std::string body = "{\"value\":" + std::to_string(++answered_) + "}";
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    if (behaviour_ == Behaviour::chunked) {
      // Split inside the body, sizes in hexadecimal, with a trailer field.
      const std::string first = body.substr(0, 3);
      const std::string rest = body.substr(3);
      reply += "Transfer-Encoding: chunked\r\n\r\n3\r\n" + first + "\r\n" + to_hex(rest.size()) + "\r\n" +
                rest + "\r\n0\r\nX-Trailer: 1\r\n\r\n";
    } else {
      reply += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    send(peer, reply.data(), static_cast<int>(reply.size()), 0);
    return behaviour_ != Behaviour::drop_after_each;
  }

  static std::string to_hex(std::size_t n) {
    const char* digits = "0123456789abcdef";
    std::string text;
    do {
      text.insert(text.begin(), digits[n % 16]);
      n /= 16;
    } while (n > 0);
    return text;
  }

  // Reads one request with its body; false when the peer is gone.
  bool read_request(Socket peer) const {
    std::string data;
    char buffer[4096];
    for (;;) {
      const auto end = data.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        if (const auto at = data.find("Content-Length: "); at != std::string::npos && at < end) {
          length = std::stoul(data.substr(at + 16));
        }
        if (data.size() >= end + 4 + length) return true;
      }
      if (!readable(peer)) return false;
      const int got = recv(peer, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(got));
    }
  }

  Behaviour behaviour_;
  Socket listener_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  std::atomic<int> handled_{0};
  int answered_ = 0;
  std::thread thread_;  // last: it uses the members above
};

TEST(LoopbackClient, ASilentServerBecomesAnErrorAtTheTimeLimit) {
  Server server(Behaviour::never_answer);
  auto client = make_loopback_client();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client->send(Request{"POST", server.url("/session"), "{}", std::chrono::milliseconds(300)}), Error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// The polls of a wait go out one after the other: a kept-alive connection
// serves them all, whatever the answer's framing; a connection the server
// closed, noticed before the request or only when the answer does not come,
// is replaced without a failure and without sending a request twice on it.
TEST(LoopbackClient, RequestsShareAConnectionAndSurviveItsLoss) {
  const struct {
    Behaviour behaviour;
    int connections;
    int requests;
  } cases[] = {
      {Behaviour::keep_alive, 1, 3},
      {Behaviour::chunked, 1, 3},
      {Behaviour::drop_after_each, 3, 3},
      // Each reuse is refused: a fresh connection takes the request again.
      {Behaviour::drop_second_request, 3, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.behaviour));
    Server server(c.behaviour);
    auto client = make_loopback_client();
    for (int i = 1; i <= 3; ++i) {
      const Response response = client->send(Request{"POST", server.url("/session/s/element"), "{\"using\":\"x\"}"});
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.body, "{\"value\":" + std::to_string(i) + "}");
      // A connection the server drops after its answer is closed before the
      // next request, as it is by the pause between two polls.
      ASSERT_TRUE(server.settled());
    }
    EXPECT_EQ(server.connections(), c.connections);
    EXPECT_EQ(server.requests(), c.requests);
  }
}

// A fresh connection closed without an answer is a failure at once: only a
// reused one is tried again.
TEST(LoopbackClient, AFreshConnectionClosedWithoutAnAnswerIsNotRetried) {
  Server server(Behaviour::drop_every_request);
  auto client = make_loopback_client();
  EXPECT_THROW(client->send(Request{"GET", server.url("/status"), ""}), Error);
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace
}  // namespace tovikwap::http

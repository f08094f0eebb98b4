// The HTTP client hands a redirect back with its target made absolute and
// never follows it, so that the driver manager checks every hop.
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

#include "http/http.h"

namespace tovikwap::http {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
// SOCKET is unsigned on Windows, so failure is tested against this constant and not with a check
// for a negative value.
constexpr Socket kNoSocket = INVALID_SOCKET;
void close_socket(Socket s) { closesocket(s); }
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void close_socket(Socket s) { ::close(s); }
#endif

// Answers every request on a loopback port with a 302 to `location`, and
// counts the requests.
class Redirector {
 public:
  // Sets up the listener completely before the thread starts, so url() is usable as soon as the
  // constructor returns and serve() sees a listening socket.
  explicit Redirector(std::string location) : location_(std::move(location)) {
#ifdef _WIN32
    WSADATA data;
    // Winsock must be started before the first socket call.
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, which lets the system choose a free one; getsockname() below
    // reads back which it was.
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Redirector() {
    // The order matters: the flag ends the waits in readable(), the join waits for serve() to
    // return, and only then is the listener closed, so the thread never selects on a closed
    // socket.
    stopping_ = true;
    thread_.join();
    close_socket(listener_);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int requests() const { return requests_; }

 private:
  // Waits in steps of 10 ms, so that a stop is noticed soon even when no data comes. False means
  // the server is stopping.
  bool readable(Socket socket) const {
    while (!stopping_) {
      // The set and the timeout are built anew for each round because select() may change both.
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
      std::string request;
      char buffer[4096];
      // A request may arrive in several pieces, so reading goes on until the blank line that ends
      // the headers. A peer that closes early, or a stop, leaves the loop without it and is
      // neither counted nor answered.
      while (request.find("\r\n\r\n") == std::string::npos && readable(peer)) {
        const int got = recv(peer, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      if (request.find("\r\n\r\n") != std::string::npos) {
        // Counted before the answer is sent, so a client that has its answer also finds its
        // request in requests().
        ++requests_;
        const std::string answer = "HTTP/1.1 302 Found\r\nLocation: " + location_ +
                                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        send(peer, answer.data(), static_cast<int>(answer.size()), 0);
      }
      close_socket(peer);
    }
  }

  std::string location_;
  Socket listener_ = kNoSocket;
  int port_ = 0;
  // The test's thread and the serving thread share these two values, hence the atomics.
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;  // last: it uses the members above
};

TEST(HttpRedirect, ComesBackAbsoluteAndUnfollowed) {
  const struct {
    const char* location;
    std::string expected;  // after the server's own address
  } cases[] = {
      {"https://elsewhere.example/archive.zip", "https://elsewhere.example/archive.zip"},
      {"/other/archive.zip?x=1", "/other/archive.zip?x=1"},
      {"next.zip", "/folder/next.zip"},
  };
  for (const auto& c : cases) {
    Redirector server(c.location);
    const std::string expected =
        c.expected.rfind("https:", 0) == 0 ? c.expected : server.url("") + c.expected;
    const Response response = make_client()->send(Request{"GET", server.url("/folder/file.zip"), "",
                                                           std::chrono::milliseconds(5000)});
    EXPECT_EQ(response.status, 302) << c.location;
    EXPECT_EQ(response.location, expected) << c.location;
    // Following either relative target would reach this same server again and make the count two.
    EXPECT_EQ(server.requests(), 1) << c.location;
  }
}

}  // namespace
}  // namespace tovikwap::http

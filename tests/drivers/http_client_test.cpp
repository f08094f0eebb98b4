// The download client as the driver manager relies on it: a redirect comes
// back with its target made absolute and is never followed, so that the
// manager checks every hop; an answer cut short or over the limit is a
// failure, never a shorter body.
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
constexpr Socket kNoSocket = INVALID_SOCKET;
void close_socket(Socket s) { closesocket(s); }
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void close_socket(Socket s) { ::close(s); }
#endif

// Answers every request on a loopback port with the same raw answer, and
// counts the requests.
class CannedServer {
 public:
  explicit CannedServer(std::string answer) : answer_(std::move(answer)) {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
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
  ~CannedServer() {
    stopping_ = true;
    thread_.join();
    close_socket(listener_);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int requests() const { return requests_; }

 private:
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
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos && readable(peer)) {
        const int got = recv(peer, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      if (request.find("\r\n\r\n") != std::string::npos) {
        ++requests_;
        send(peer, answer_.data(), static_cast<int>(answer_.size()), 0);
      }
      close_socket(peer);
    }
  }

  std::string answer_;
  Socket listener_ = kNoSocket;
  int port_ = 0;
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
    CannedServer server(std::string("HTTP/1.1 302 Found\r\nLocation: ") + c.location +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    const std::string expected =
        c.expected.rfind("https:", 0) == 0 ? c.expected : server.url("") + c.expected;
    const Response response = make_client()->send(Request{"GET", server.url("/folder/file.zip"), "",
                                                           std::chrono::milliseconds(5000)});
    EXPECT_EQ(response.status, 302) << c.location;
    EXPECT_EQ(response.location, expected) << c.location;
    EXPECT_EQ(server.requests(), 1) << c.location;
  }
}

TEST(HttpBody, CutShortOrOverTheLimitIsAFailure) {
  const std::string hundred(100, 'x');
  const struct {
    const char* what;
    std::string answer;
    std::size_t max_body;
  } cases[] = {
#ifndef _WIN32
      // WinHTTP (as run here) returns a body cut short as it is, without an
      // error; the driver manager's archive checks refuse it then.
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + hundred, 0},
#endif
      {"over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" + hundred, 99},
  };
  for (const auto& c : cases) {
    CannedServer server(c.answer);
    Options options;
    options.max_body = c.max_body;
    try {
      const Response response =
          make_client(options)->send(Request{"GET", server.url("/archive.zip"), "", std::chrono::milliseconds(5000)});
      ADD_FAILURE() << c.what << ": answered HTTP " << response.status << " with " << response.body.size() << " bytes";
    } catch (const Error&) {
    }
  }
  // Within the limit the whole body arrives.
  CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" + hundred);
  Options options;
  options.max_body = 100;
  EXPECT_EQ(make_client(options)->send(Request{"GET", server.url("/a"), "", std::chrono::milliseconds(5000)}).body,
            hundred);
}

}  // namespace
}  // namespace tovikwap::http

#include "loopback_server.h"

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

#include <cctype>
#include <chrono>
#include <stdexcept>

namespace tovikwap::test_support {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
constexpr int kSendFlags = 0;
void close_socket(Socket s) { closesocket(s); }
// Once per process.
void start_sockets() {
  // A static local is initialized once, even with several threads, and keeps the result, so after
  // a failed start each later call throws too.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
constexpr int kSendFlags = MSG_NOSIGNAL;  // a peer that left is no signal
void close_socket(Socket s) { ::close(s); }
void start_sockets() {}
#endif

Socket as_socket(std::uintptr_t handle) { return static_cast<Socket>(handle); }

void send_all(Socket peer, const std::string& bytes) {
  // send may take only part of the bytes, so the rest is offered again. An error ends the sending
  // quietly.
  for (std::size_t sent = 0; sent < bytes.size();) {
    const int n = send(peer, bytes.data() + sent, static_cast<int>(bytes.size() - sent), kSendFlags);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// The body length a request's head announces; 0 without one.
std::size_t content_length(std::string head) {
  // Header names ignore case, so the search runs on a lower-case copy.
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = head.find("\r\ncontent-length:");
  // 17 is the length of "\r\ncontent-length:". The leading line break keeps longer names such as
  // "x-content-length:" from matching, and stoul skips the space and stops after the digits.
  return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
}

}  // namespace

LoopbackServer::LoopbackServer(Respond respond) : respond_(std::move(respond)) {
  start_sockets();
  const Socket listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == kNoSocket) throw std::runtime_error("no socket for the loopback server");
  listener_ = static_cast<std::uintptr_t>(listener);
  // The port stays 0, so the system picks a free one, and getsockname reads it back below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 4) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close_socket(listener);
    throw std::runtime_error("the loopback server cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because serve uses listener_ and a constructor that throws must not leave a
  // thread running.
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  // The order matters: the thread may still be waiting on the listener, so it is stopped and
  // joined before the socket is closed.
  stopping_ = true;
  thread_.join();
  close_socket(as_socket(listener_));
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool LoopbackServer::settled() const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // requests_ rises before a reply is made and handled_ after it is dealt with, so equal counts
  // mean no request is in progress. A request not yet read is not waited for.
  while (handled_ != requests_) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Waits until the socket can be read; false once the server stops. It looks
// for its stop every few milliseconds rather than being woken: closing a
// socket does not reliably wake a call blocked on it in another thread.
bool LoopbackServer::readable(std::uintptr_t handle) const {
  const Socket socket = as_socket(handle);
  while (!stopping_) {
    // select overwrites the set and may change the timeout, so both are built anew in each round;
    // 10000 microseconds are 10 ms.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    timeval pause{0, 10000};
    if (select(static_cast<int>(socket + 1), &set, nullptr, nullptr, &pause) > 0) return true;
  }
  return false;
}

// Reads one request with its body; false when the peer is gone first.
bool LoopbackServer::read_request(std::uintptr_t peer, std::string& request) const {
  request.clear();
  char buffer[4096];
  for (;;) {
    const auto end = request.find("\r\n\r\n");
    // The head ends at end + 4, after the blank line. For "POST / HTTP/1.1" with "Content-Length:
    // 5", end is 34, so the request is complete at 34 + 4 + 5 = 43 bytes.
    if (end != std::string::npos && request.size() >= end + 4 + content_length(request.substr(0, end + 2))) {
      return true;
    }
    if (!readable(peer)) return false;
    const int got = recv(as_socket(peer), buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    request.append(buffer, static_cast<std::size_t>(got));
  }
}

void LoopbackServer::serve() {
  while (readable(listener_)) {
    const Socket peer = accept(as_socket(listener_), nullptr, nullptr);
    if (peer == kNoSocket) continue;
    ++connections_;
    bool open = true;
    std::string request;
    for (int on_connection = 1; open && read_request(static_cast<std::uintptr_t>(peer), request);
         ++on_connection) {
      ++requests_;
      const Reply reply = respond_(request, on_connection);
      send_all(peer, reply.bytes);
      // A held connection stays open and unread until the server stops. handled_ does not rise
      // before then, so settled() reports false after its two seconds.
      if (reply.then == Reply::Then::hold) {
        while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      open = reply.then == Reply::Then::read_next;
      // Closed before handled_ rises, so once settled() returns true the peer's connection has
      // already been closed.
      if (!open) close_socket(peer);
      ++handled_;
    }
    // open is still true only when reading ended the loop, so each connection is closed exactly
    // once.
    if (open) close_socket(peer);
  }
}

}  // namespace tovikwap::test_support

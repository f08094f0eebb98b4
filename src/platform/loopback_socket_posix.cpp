/*
 * Carries bytes over a nonblocking TCP socket to 127.0.0.1. Connecting, sending and receiving each
 * turn their limit into a deadline, try the system call first and sleep in wait_for only when it
 * would block, so retries do not stretch the limit. A connection the peer ended is reported as
 * closed, apart from other failures.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/loopback_socket.h"
#include "platform/posix_util.h"

namespace tovikwap::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Never negative, since poll takes a negative timeout as waiting forever; with 0 it only looks.
int milliseconds_left(steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` until the deadline: 1 ready, 0 time up, -1 failed.
int wait_for(int fd, short events, steady_clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, milliseconds_left(deadline));
    // A signal only interrupts the wait; the next round sleeps for the time still left.
    if (ready < 0 && errno == EINTR) continue;
    return ready < 0 ? -1 : (ready == 0 ? 0 : 1);
  }
}

bool is_closing_error(int code) { return code == ECONNRESET || code == EPIPE || code == ECONNABORTED; }

}  // namespace

Result<std::unique_ptr<LoopbackSocket>> LoopbackSocket::connect(int port, milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  // Nonblocking from the start, so that connecting too can be held to the deadline.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return posix_error("", errno);
  // Owns the descriptor from here on, so every failure return below closes it.
  std::unique_ptr<LoopbackSocket> socket(new LoopbackSocket(fd));
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return socket;
  if (errno != EINPROGRESS) return posix_error("", errno);
  const int ready = wait_for(fd, POLLOUT, deadline);
  if (ready == 0) return Status::failure("no connection within the time limit");
  if (ready < 0) return posix_error("", errno);
  // Being writable only means the attempt has ended; SO_ERROR tells how. A refused connection can
  // show up here.
  int code = 0;
  socklen_t size = sizeof code;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0) code = errno;
  if (code != 0) return posix_error("", code);
  return socket;
}

LoopbackSocket::~LoopbackSocket() { ::close(static_cast<int>(handle_)); }

LoopbackSocket::Transfer LoopbackSocket::send_all(std::string_view data, milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  const int fd = static_cast<int>(handle_);
  while (!data.empty()) {
    // MSG_NOSIGNAL: a peer that has gone is an answer here, not SIGPIPE.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      // The system may take only part: of 100 bytes with 60 sent, the next round offers the other
      // 40.
      data.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int ready = wait_for(fd, POLLOUT, deadline);
      // Part of the data may already have gone out by now.
      if (ready == 0) return Transfer::timed_out;
      if (ready > 0) continue;
    }
    error_ = std::strerror(errno);
    return is_closing_error(errno) ? Transfer::closed : Transfer::failed;
  }
  return Transfer::ok;
}

LoopbackSocket::Transfer LoopbackSocket::receive(std::string& into, milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  const int fd = static_cast<int>(handle_);
  char buffer[16384];
  for (;;) {
    // Takes one batch of at most 16384 bytes, so a longer answer needs further calls.
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      into.append(buffer, static_cast<size_t>(got));
      return Transfer::ok;
    }
    // Zero bytes mean the peer ended its side in order; error_ is left as it was.
    if (got == 0) return Transfer::closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const int ready = wait_for(fd, POLLIN, deadline);
      if (ready == 0) return Transfer::timed_out;
      if (ready > 0) continue;
    }
    // Also reached when the wait itself failed; errno then comes from poll.
    error_ = std::strerror(errno);
    return is_closing_error(errno) ? Transfer::closed : Transfer::failed;
  }
}

bool LoopbackSocket::stale() {
  char byte;
  // MSG_PEEK leaves a waiting byte in place for a later receive.
  const ssize_t got = ::recv(static_cast<int>(handle_), &byte, 1, MSG_PEEK);
  // 0 is a closed peer and 1 an unasked byte, both stale; EAGAIN means nothing is waiting, as an
  // idle connection should be.
  return got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace tovikwap::platform

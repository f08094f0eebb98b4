#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/loopback_socket.h"
#include "platform/win32_util.h"

namespace tovikwap::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Winsock stays started for the life of the process: WSACleanup would wait
// for connections that other parts of the program keep.
bool start_winsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET socket_of(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

// Waits until the socket can be read or written (or has failed) before the
// deadline: 1 ready, 0 time up, -1 failed.
int wait_for(SOCKET s, bool write, steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - steady_clock::now()).count();
  // A passed deadline becomes a zero wait, which makes select a single check. With 2.5 seconds
  // left, 2500000 splits into 2 seconds and 500000 microseconds.
  const long long wait = left > 0 ? left : 0;
  timeval pause{static_cast<long>(wait / 1000000), static_cast<long>(wait % 1000000)};
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  // Winsock reports a refused non-blocking connect in this set, not in the write set; without it
  // the wait would run to the deadline.
  FD_SET(s, &failed);
  const int n = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &pause);
  return n == SOCKET_ERROR ? -1 : (n == 0 ? 0 : 1);
}

bool is_closing_error(int code) {
  return code == WSAECONNRESET || code == WSAECONNABORTED || code == WSAESHUTDOWN || code == WSAENOTCONN;
}

}  // namespace

Result<std::unique_ptr<LoopbackSocket>> LoopbackSocket::connect(int port, milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  if (!start_winsock()) return windows_error("Winsock did not start", static_cast<DWORD>(WSAGetLastError()));
  // Not inheritable: no child process of ours holds the connection.
  const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return windows_error("", static_cast<DWORD>(WSAGetLastError()));
  std::unique_ptr<LoopbackSocket> socket(new LoopbackSocket(static_cast<std::intptr_t>(s)));
  u_long non_blocking = 1;
  ioctlsocket(s, FIONBIO, &non_blocking);
  const BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return socket;
  // A non-blocking connect normally answers WSAEWOULDBLOCK, meaning that it is still under way.
  if (WSAGetLastError() != WSAEWOULDBLOCK) return windows_error("", static_cast<DWORD>(WSAGetLastError()));
  const int ready = wait_for(s, true, deadline);
  if (ready == 0) return Status::failure("no connection within the time limit");
  if (ready < 0) return windows_error("", static_cast<DWORD>(WSAGetLastError()));
  // Ready can mean connected or refused; SO_ERROR tells which, with 0 for connected.
  int code = 0;
  int size = sizeof code;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size) != 0) code = WSAGetLastError();
  if (code != 0) return windows_error("", static_cast<DWORD>(code));
  return socket;
}

LoopbackSocket::~LoopbackSocket() { closesocket(socket_of(handle_)); }

// The limit covers the whole of data. After any result but ok, a first part may already have gone
// out, and the caller is not told how much.
LoopbackSocket::Transfer LoopbackSocket::send_all(std::string_view data, milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  const SOCKET s = socket_of(handle_);
  while (!data.empty()) {
    // Pieces of at most 1 MiB keep the length within int: 2.5 MiB goes as 1048576, 1048576 and
    // 524288 bytes when send takes each piece whole.
    const int chunk = data.size() > 1 << 20 ? 1 << 20 : static_cast<int>(data.size());
    const int sent = ::send(s, data.data(), chunk, 0);
    if (sent > 0) {
      data.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    const int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK) {
      const int ready = wait_for(s, true, deadline);
      if (ready == 0) return Transfer::timed_out;
      if (ready > 0) continue;
    }
    error_ = win32::error_text(static_cast<DWORD>(code));
    return is_closing_error(code) ? Transfer::closed : Transfer::failed;
  }
  return Transfer::ok;
}

// Returns after the first bytes that arrive, at most 16384, appended to what into already holds; a
// caller that needs more calls again.
LoopbackSocket::Transfer LoopbackSocket::receive(std::string& into, milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  const SOCKET s = socket_of(handle_);
  char buffer[16384];
  for (;;) {
    const int got = ::recv(s, buffer, sizeof buffer, 0);
    if (got > 0) {
      into.append(buffer, static_cast<size_t>(got));
      return Transfer::ok;
    }
    if (got == 0) return Transfer::closed;
    const int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK) {
      const int ready = wait_for(s, false, deadline);
      if (ready == 0) return Transfer::timed_out;
      if (ready > 0) continue;
    }
    error_ = win32::error_text(static_cast<DWORD>(code));
    return is_closing_error(code) ? Transfer::closed : Transfer::failed;
  }
}

// Peeks, so no byte is taken. Only a quiet open connection answers WSAEWOULDBLOCK; an end of
// stream (0), another error or an unread byte (1) counts as stale.
bool LoopbackSocket::stale() {
  char byte;
  const int got = ::recv(socket_of(handle_), &byte, 1, MSG_PEEK);
  return got >= 0 || WSAGetLastError() != WSAEWOULDBLOCK;
}

}  // namespace tovikwap::platform

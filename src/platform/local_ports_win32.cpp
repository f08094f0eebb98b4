// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <cstring>
#include <vector>

#include "platform/local_ports.h"
#include "platform/win32_util.h"

namespace tovikwap::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The table of listening sockets with their owning processes, for one
// address family; empty when the system does not give it.
std::vector<unsigned char> listener_table(ULONG family) {
  std::vector<unsigned char> table;
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD result =
        GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (result == NO_ERROR) return table;
    if (result != ERROR_INSUFFICIENT_BUFFER) break;
    table.assign(size, 0);  // sockets may come between the two calls: ask again
  }
  return {};
}

// Owning process ids of the sockets listening on 127.0.0.1:port, directly,
// on every address, or (IPv6) on the any address or ::ffff:127.0.0.1.
std::vector<DWORD> listening_pids(std::uint16_t port) {
  std::vector<DWORD> pids;
  const DWORD wanted_port = htons(port);
  const auto v4 = listener_table(AF_INET);
  if (!v4.empty()) {
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = table->table[i];
      if ((row.dwLocalPort & 0xFFFF) != wanted_port) continue;
      if (row.dwLocalAddr == htonl(INADDR_LOOPBACK) || row.dwLocalAddr == htonl(INADDR_ANY)) {
        pids.push_back(row.dwOwningPid);
      }
    }
  }
  const auto v6 = listener_table(AF_INET6);
  if (!v6.empty()) {
    static const unsigned char any[16] = {};
    static const unsigned char mapped_loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
      if ((row.dwLocalPort & 0xFFFF) != wanted_port) continue;
      if (memcmp(row.ucLocalAddr, any, 16) == 0 || memcmp(row.ucLocalAddr, mapped_loopback, 16) == 0) {
        pids.push_back(row.dwOwningPid);
      }
    }
  }
  return pids;
}

// The user of a token, copied out; empty when it cannot be read.
std::vector<unsigned char> token_user(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) return {};
  return user;
}

// Another user's process refuses us even the limited query right, or its
// token; a process that is gone or a system that says nothing is unknown.
PortOwner owner_of(DWORD pid) {
  if (pid == 0) return PortOwner::unknown;
  win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED ? PortOwner::other_user : PortOwner::unknown;
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) {
    return GetLastError() == ERROR_ACCESS_DENIED ? PortOwner::other_user : PortOwner::unknown;
  }
  win32::Handle theirs(raw);
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return PortOwner::unknown;
  win32::Handle ours(raw);
  const auto their_user = token_user(theirs.get());
  const auto our_user = token_user(ours.get());
  if (their_user.empty() || our_user.empty()) return PortOwner::unknown;
  const PSID their_sid = reinterpret_cast<const TOKEN_USER*>(their_user.data())->User.Sid;
  const PSID our_sid = reinterpret_cast<const TOKEN_USER*>(our_user.data())->User.Sid;
  return EqualSid(their_sid, our_sid) ? PortOwner::this_user : PortOwner::other_user;
}

bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

timeval remaining(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
  const long long clamped = left > 0 ? left : 0;
  return timeval{static_cast<long>(clamped / 1000000), static_cast<long>(clamped % 1000000)};
}

class Socket {
 public:
  Socket() : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
  ~Socket() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_;
};

class Win32LocalPorts final : public LocalPorts {
 public:
  PortOwner listener_owner(std::uint16_t port) override {
    bool ours = false;
    for (DWORD pid : listening_pids(port)) {
      switch (owner_of(pid)) {
        case PortOwner::other_user:
          return PortOwner::other_user;
        case PortOwner::this_user:
          ours = true;
          break;
        case PortOwner::unknown:
          break;
      }
    }
    return ours ? PortOwner::this_user : PortOwner::unknown;
  }

  // A refused connection to a loopback port shows only after Windows has
  // retried for about two seconds, inside the time limit.
  PortAnswer http_get(std::uint16_t port, const std::string& path, std::chrono::milliseconds limit) override {
    const auto until = Clock::now() + limit;
    if (!winsock_ready()) return PortAnswer::closed;
    Socket socket;
    if (socket.get() == INVALID_SOCKET) return PortAnswer::closed;
    u_long non_blocking = 1;
    ioctlsocket(socket.get(), FIONBIO, &non_blocking);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      if (WSAGetLastError() != WSAEWOULDBLOCK) return PortAnswer::closed;
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(socket.get(), &writable);
      FD_SET(socket.get(), &failed);
      timeval wait = remaining(until);
      if (select(0, nullptr, &writable, &failed, &wait) <= 0) return PortAnswer::silent;
      if (FD_ISSET(socket.get(), &failed)) return PortAnswer::closed;
    }
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    if (send(socket.get(), request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size())) {
      return PortAnswer::silent;
    }
    std::string answer;
    while (answer.size() < 5) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(socket.get(), &readable);
      timeval wait = remaining(until);
      if (select(0, &readable, nullptr, nullptr, &wait) <= 0) return PortAnswer::silent;
      char buffer[64];
      const int got = recv(socket.get(), buffer, sizeof buffer, 0);
      if (got <= 0) return PortAnswer::silent;
      answer.append(buffer, static_cast<size_t>(got));
    }
    return answer.compare(0, 5, "HTTP/") == 0 ? PortAnswer::answers : PortAnswer::silent;
  }
};

}  // namespace

LocalPorts& system_local_ports() {
  static Win32LocalPorts ports;
  return ports;
}

}  // namespace tovikwap::platform

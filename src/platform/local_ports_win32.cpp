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

}  // namespace

PortOwner listener_owner(std::uint16_t port) {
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

}  // namespace tovikwap::platform

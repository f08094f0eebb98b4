#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovikwap::platform {

enum class PortOwner {
  this_user,
  other_user,
  unknown,  // nothing listens, or the system does not tell whose it is
};

enum class PortAnswer {
  answers,
  silent,  // connected, but no answer came in time
  closed,  // nothing listens
};

// TCP ports on 127.0.0.1.
class LocalPorts {
 public:
  virtual ~LocalPorts() = default;
  // Whose process listens on 127.0.0.1:port; other_user as soon as one of
  // several listeners belongs to someone else.
  virtual PortOwner listener_owner(std::uint16_t port) = 0;
  // Sends an HTTP GET of `path` on a fresh connection and waits at most
  // `limit` in all for the start of an answer.
  virtual PortAnswer http_get(std::uint16_t port, const std::string& path, std::chrono::milliseconds limit) = 0;
};

LocalPorts& system_local_ports();

// LocalPorts::http_get over a LoopbackSocket: closed when no connection is
// made within the limit, answers when the answer starts with "HTTP/".
PortAnswer http_get_over_loopback(std::uint16_t port, const std::string& path, std::chrono::milliseconds limit);

// The owners' uids of the sockets listening on 127.0.0.1:port (directly, or
// on every address) in a table of /proc/net/tcp or /proc/net/tcp6.
std::vector<unsigned> listening_uids(std::string_view proc_net_table, std::uint16_t port);

}  // namespace tovikwap::platform

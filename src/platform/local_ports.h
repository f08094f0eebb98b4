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
  answers,   // a whole HTTP answer came
  silent,    // connected, but no whole answer came in time
  closed,    // nothing listens
  not_http,  // what came back is no HTTP answer
};

// What an HTTP GET on a local port brought back.
struct PortReply {
  PortAnswer answer = PortAnswer::closed;
  // The answer's status code and body, when it answers.
  long status = 0;
  std::string body;
};

// TCP ports on 127.0.0.1: who listens, and HTTP requests to them
// (http/loopback_ports.h).
class LocalPorts {
 public:
  virtual ~LocalPorts() = default;
  // Whose process listens on 127.0.0.1:port; other_user as soon as one of
  // several listeners belongs to someone else.
  virtual PortOwner listener_owner(std::uint16_t port) = 0;
  // Sends an HTTP GET of `path` on a fresh connection and waits at most
  // `limit` in all for the whole answer.
  virtual PortReply http_get(std::uint16_t port, const std::string& path, std::chrono::milliseconds limit) = 0;
  // The same with PUT, which a browser asks for what changes its tabs.
  virtual PortReply http_put(std::uint16_t port, const std::string& path, std::chrono::milliseconds limit) = 0;
};

// Whose process listens on 127.0.0.1:port, as the system tells it;
// other_user as soon as one of several listeners belongs to someone else.
PortOwner listener_owner(std::uint16_t port);

// The owners' uids of the sockets listening on 127.0.0.1:port (directly, or
// on every address) in a table of /proc/net/tcp or /proc/net/tcp6.
std::vector<unsigned> listening_uids(std::string_view proc_net_table, std::uint16_t port);

}  // namespace tovikwap::platform

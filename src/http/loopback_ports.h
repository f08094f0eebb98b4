#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/local_ports.h"

namespace tovikwap::http {

// The largest answer body a request to a local port reads. A browser's list
// of its tabs takes about 700 bytes a tab.
inline constexpr std::size_t kMaxPortReplyBody = 1024 * 1024;

// The machine's local ports: whose process listens, as the system tells it,
// and HTTP requests over a fresh connection each (http1.h), which ask the
// server to close it. A request is closed when no connection is made within
// its limit, and silent when no whole answer comes within it; the limit runs
// on `clock`.
class LoopbackPorts final : public platform::LocalPorts {
 public:
  explicit LoopbackPorts(platform::Clock& clock) : clock_(clock) {}

  platform::PortOwner listener_owner(std::uint16_t port) override;
  platform::PortReply http_get(std::uint16_t port, const std::string& path, std::chrono::milliseconds limit) override;
  platform::PortReply http_put(std::uint16_t port, const std::string& path, std::chrono::milliseconds limit) override;

 private:
  platform::PortReply request(std::uint16_t port, const std::string& method, const std::string& path,
                              std::chrono::milliseconds limit);

  platform::Clock& clock_;
};

}  // namespace tovikwap::http

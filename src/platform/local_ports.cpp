#include "platform/local_ports.h"

#include <algorithm>

#include "platform/loopback_socket.h"

namespace tovikwap::platform {

PortAnswer http_get_over_loopback(std::uint16_t port, const std::string& path, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + limit;
  const auto left = [&] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
  };
  const auto connected = LoopbackSocket::connect(port, limit);
  if (!connected) return PortAnswer::closed;
  LoopbackSocket& socket = **connected;
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  if (socket.send_all(request, left()) != LoopbackSocket::Transfer::ok) return PortAnswer::silent;
  std::string answer;
  while (answer.size() < 5) {
    if (socket.receive(answer, left()) != LoopbackSocket::Transfer::ok) return PortAnswer::silent;
  }
  return answer.compare(0, 5, "HTTP/") == 0 ? PortAnswer::answers : PortAnswer::silent;
}

}  // namespace tovikwap::platform

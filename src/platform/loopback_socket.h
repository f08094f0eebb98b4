#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tovikwap::platform {

// A TCP connection to a port on 127.0.0.1, with Nagle's algorithm off so that
// a request written at once leaves at once. Every call has a time limit.
class LoopbackSocket {
 public:
  // How a send or receive ended.
  enum class Transfer { ok, closed, timed_out, failed };

  // A failure when no connection was made within `limit`.
  static Result<std::unique_ptr<LoopbackSocket>> connect(int port, std::chrono::milliseconds limit);

  ~LoopbackSocket();
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  Transfer send_all(std::string_view data, std::chrono::milliseconds limit);
  // Appends what arrived (at least one byte when ok); closed when the peer
  // ended or reset the connection.
  Transfer receive(std::string& into, std::chrono::milliseconds limit);
  // Whether an idle connection can no longer carry a request: the peer closed
  // it, or sent something nobody asked for.
  bool stale();
  // The system's description of the last failure.
  const std::string& error() const { return error_; }

 private:
  explicit LoopbackSocket(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
  std::string error_;
};

}  // namespace tovikwap::platform

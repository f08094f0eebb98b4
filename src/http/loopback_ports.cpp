/*
 * Asks a local port one HTTP question and sorts the outcome into closed, silent, not HTTP or
 * answered. GET and PUT share one path, which connects, sends and reads under a single limit, and
 * the reply's state is raised as each stage succeeds.
 */
#include "http/loopback_ports.h"

#include "http/http1.h"
#include "platform/loopback_socket.h"

namespace tovikwap::http {

platform::PortOwner LoopbackPorts::listener_owner(std::uint16_t port) { return platform::listener_owner(port); }

platform::PortReply LoopbackPorts::http_get(std::uint16_t port, const std::string& path,
                                            std::chrono::milliseconds limit) {
  return request(port, "GET", path, limit);
}

platform::PortReply LoopbackPorts::http_put(std::uint16_t port, const std::string& path,
                                            std::chrono::milliseconds limit) {
  return request(port, "PUT", path, limit);
}

platform::PortReply LoopbackPorts::request(std::uint16_t port, const std::string& method, const std::string& path,
                                           std::chrono::milliseconds limit) {
  using platform::LoopbackSocket;
  using platform::PortAnswer;
  // Taken before connecting, so the time spent there is deducted from what sending and reading may
  // use.
  const auto deadline = clock_.now() + limit;
  platform::PortReply reply;
  const auto connected = LoopbackSocket::connect(port, limit);
  if (!connected) return reply;  // closed
  // Set ahead of the exchange so that each early return below already carries the right state.
  reply.answer = PortAnswer::silent;
  LoopbackSocket& socket = **connected;
  const std::string text = http1::request_text(method, port, path, "", /*close=*/true);
  if (socket.send_all(text, http1::time_left(clock_, deadline)) != LoopbackSocket::Transfer::ok) return reply;
  auto answer = http1::read_answer(socket, clock_, deadline, kMaxPortReplyBody);
  if (!answer) {
    // A refused answer means that something replied but not in usable HTTP; other failures, such
    // as running out of time, stay silent.
    if (answer.status().kind() == Status::Kind::refused) reply.answer = PortAnswer::not_http;
    return reply;
  }
  // The HTTP status is passed on unjudged: a 404 counts as an answer too.
  reply.answer = PortAnswer::answers;
  reply.status = answer->status;
  reply.body = std::move(answer->body);
  return reply;
}

}  // namespace tovikwap::http

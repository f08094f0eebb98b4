#include "platform/local_ports.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "platform/loopback_socket.h"
#include "platform/text.h"

namespace tovikwap::platform {
namespace {

// The Content-Length of an answer's head (status line and fields), if given.
std::optional<std::size_t> content_length(const std::string& head) {
  const std::string lower = ascii_lower(head);
  // The leading line break ties the match to the start of a field, so "X-Content-Length:" is not
  // taken for it.
  const std::string field = "\r\ncontent-length:";
  const auto at = lower.find(field);
  if (at == std::string::npos) return std::nullopt;
  std::size_t value = 0;
  std::size_t digits = 0;
  for (std::size_t i = at + field.size(); i < lower.size(); ++i) {
    const char c = lower[i];
    // Blanks before the number are skipped and one after it ends it: " 42 " gives 42.
    if (c == ' ' || c == '\t') {
      if (digits == 0) continue;
      break;
    }
    if (!std::isdigit(static_cast<unsigned char>(c)) || ++digits > 12) break;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// Whether the bytes so far can begin an HTTP answer.
bool may_be_http(const std::string& answer) {
  const std::string_view start("HTTP/");
  // Compares only as many bytes as both have: an empty answer or "HT" still passes, "SSH-" fails.
  return start.compare(0, std::min(answer.size(), start.size()), answer, 0, start.size()) == 0;
}

}  // namespace

PortReply http_over_loopback(std::uint16_t port, const std::string& method, const std::string& path,
                             std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  // One deadline for the whole exchange: sending and each receive get only what is left, never
  // less than zero.
  const auto until = Clock::now() + limit;
  const auto left = [&] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
  };
  PortReply reply;
  const auto connected = LoopbackSocket::connect(port, limit);
  if (!connected) return reply;  // closed
  reply.answer = PortAnswer::silent;
  LoopbackSocket& socket = **connected;
  // "Connection: close" asks the server to hang up after its answer, which marks the end of a body
  // sent without a length.
  const std::string request =
      method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  if (socket.send_all(request, left()) != LoopbackSocket::Transfer::ok) return reply;

  std::string answer;
  std::size_t head_end = std::string::npos;
  std::optional<std::size_t> length;
  for (;;) {
    if (head_end == std::string::npos) {
      if (!may_be_http(answer)) {
        reply.answer = PortAnswer::not_http;
        return reply;
      }
      head_end = answer.find("\r\n\r\n");
      if (head_end != std::string::npos) length = content_length(answer.substr(0, head_end + 2));
    }
    const std::size_t body = head_end == std::string::npos ? 0 : answer.size() - head_end - 4;
    // Tested before receiving, so an answer with Content-Length 0 ends here even if the server
    // keeps the connection open.
    if (head_end != std::string::npos && (body >= kMaxPortReplyBody || (length && body >= *length))) break;
    const auto received = socket.receive(answer, left());
    if (received == LoopbackSocket::Transfer::closed && head_end != std::string::npos && !length) break;
    // Ended before its head, or before the length it gave: no whole answer.
    if (received != LoopbackSocket::Transfer::ok) return reply;
  }
  // "HTTP/1.1 200 OK": the three digits after the first space.
  const auto space = answer.find(' ');
  long status = 0;
  // With the space at 8, this reads positions 9 to 11. A non-digit there leaves status 0, though
  // the port still counts as answering.
  for (std::size_t i = space + 1; space != std::string::npos && i < space + 4 && i < head_end; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(answer[i]))) {
      status = 0;
      break;
    }
    status = status * 10 + (answer[i] - '0');
  }
  reply.answer = PortAnswer::answers;
  reply.status = status;
  // Drops bytes received beyond the given length or the cap.
  reply.body = answer.substr(head_end + 4, std::min(length.value_or(kMaxPortReplyBody), kMaxPortReplyBody));
  return reply;
}

}  // namespace tovikwap::platform

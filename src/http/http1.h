#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "base/status.h"
#include "platform/clock.h"
#include "platform/loopback_socket.h"

// HTTP/1.1 over a connection to a port on 127.0.0.1: the one writer of a
// request and the one reader of an answer, for the browser's debugging port
// and for ChromeDriver alike.
namespace tovikwap::http::http1 {

// The request's text: the head, then the body, if any, as application/json.
// `close` asks the server to close the connection after its answer.
std::string request_text(const std::string& method, int port, const std::string& target, const std::string& body,
                         bool close);

struct Answer {
  long status = 0;
  std::string body;
  // Whether the connection may carry another request.
  bool keep_alive = true;
};

// Reads one answer from `socket`: its body by Content-Length, by its chunks,
// or to the end of the connection; interim (1xx) answers are skipped. Every
// wait ends by `deadline` on `clock`. When no whole answer came, the failure
// says why: refused when what came is no HTTP answer; unreachable when the
// connection ended before anything at all arrived (a kept-alive connection
// the server had closed, which a fresh one may replace); timed_out at the
// deadline; failed when the connection failed, ended before the answer was
// whole, or the answer is too large or unreadable.
Result<Answer> read_answer(platform::LoopbackSocket& socket, platform::Clock& clock,
                           platform::Clock::TimePoint deadline, std::size_t max_body);

// What is left of the time to `deadline`, never less than nothing.
std::chrono::milliseconds time_left(platform::Clock& clock, platform::Clock::TimePoint deadline);

}  // namespace tovikwap::http::http1

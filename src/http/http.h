#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/status.h"

namespace tovikwap::http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::string body;  // sent as application/json when not empty
  std::chrono::milliseconds timeout{30000};  // the whole exchange
};

// Redirects are never followed: a 3xx answer comes back as it is, with the
// address it names, so that the caller decides where to go.
struct Response {
  long status = 0;
  std::string body;
  // A redirect's target, made absolute against the request's address; empty
  // for other answers.
  std::string location;
};

struct Options {
  // Refuse every address that is not https.
  bool https_only = false;
  // Largest body accepted; 0 means no limit.
  std::size_t max_body = 0;
};

class Client {
 public:
  virtual ~Client() = default;
  // The answer, or why none came, the message saying which: timed_out at the
  // request's time limit; unreachable when no connection was made (or, to a
  // loopback port, it ended before any byte of an answer); refused for an
  // address the client does not ask (or, from a loopback port, an answer
  // that is no HTTP at all); failed otherwise (a TLS failure, an answer
  // oversized, cut short or unreadable).
  virtual Result<Response> send(const Request& request) = 0;
};

std::unique_ptr<Client> make_client(const Options& options = {});

// Makes a client for the options; a user of HTTPS that needs clients of
// different options receives one of these, so that it can be pointed at
// another publisher.
using ClientFactory = std::function<std::unique_ptr<Client>(const Options&)>;

}  // namespace tovikwap::http

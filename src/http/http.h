#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/status.h"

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

// The request did not complete: no connection, time limit, TLS failure,
// oversized answer. The message says which.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
  // Throws Error when no response arrives.
  virtual Response send(const Request& request) = 0;
};

std::unique_ptr<Client> make_client(const Options& options = {});

// The answer, or the client's Error as a failed Status: where the HTTP
// clients' exceptions end for the program.
inline platform::Result<Response> exchange(Client& client, const Request& request) {
  try {
    return client.send(request);
  } catch (const Error& e) {
    return platform::Status::failure(e.what());
  }
}

// Makes a client for the options; a user of HTTPS that needs clients of
// different options receives one of these, so that it can be pointed at
// another publisher.
using ClientFactory = std::function<std::unique_ptr<Client>(const Options&)>;

}  // namespace tovikwap::http

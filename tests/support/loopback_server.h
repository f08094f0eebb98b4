#pragma once

// A TCP server on 127.0.0.1 for the tests, on a thread of its own. It reads
// each request whole (its head and a body of Content-Length bytes) and does
// what `respond` says with it. Connections are served one at a time.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace tovikwap::test_support {

// What the server does with one request: sends `bytes` as they are (nothing
// when empty), then reads the next request of the connection, closes it, or
// holds it open without a word until the server stops.
struct Reply {
  enum class Then { read_next, close, hold };
  std::string bytes;
  Then then = Then::read_next;
};

class LoopbackServer {
 public:
  // `on_connection` counts the requests of the connection from 1.
  using Respond = std::function<Reply(const std::string& request, int on_connection)>;

  // Listens on a free port; throws when it cannot.
  explicit LoopbackServer(Respond respond);
  // Stops serving and closes the port.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  int connections() const { return connections_; }
  int requests() const { return requests_; }
  // Waits (at most two seconds) until the server has done all it does for
  // the requests it took, closing a connection included.
  bool settled() const;

 private:
  bool readable(std::uintptr_t socket) const;
  bool read_request(std::uintptr_t peer, std::string& request) const;
  void serve();

  Respond respond_;
  std::uintptr_t listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  std::atomic<int> handled_{0};
  std::thread thread_;  // last: it uses the members above
};

// Answers every request with the same raw bytes and closes the connection.
inline LoopbackServer::Respond answer_and_close(std::string bytes) {
  return [bytes = std::move(bytes)](const std::string&, int) { return Reply{bytes, Reply::Then::close}; };
}

// Takes the request and never answers.
inline Reply silence(const std::string&, int) { return {"", Reply::Then::hold}; }

}  // namespace tovikwap::test_support

#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "http/http.h"
#include "platform/clock.h"
#include "platform/local_ports.h"

namespace tovikwap::drivers::testing {

// The servers of a test: each address answers as put here; another address
// on one of the servers answers 404, and any other server cannot be reached.
// Its clients keep the promises of http.h: https_only, max_body and the
// request's time limit hold, and a redirect comes back unfollowed. A slow
// answer takes its time on the clock given.
class FakePublisher {
 public:
  FakePublisher(std::vector<std::string> servers, platform::Clock& clock);

  void put(const std::string& url, const std::string& body) { put(url, answer_of(200, body)); }
  void refuse(const std::string& url, long status) { put(url, answer_of(status, "")); }
  void redirect(const std::string& from, const std::string& to);
  // The connection breaks before the body is whole.
  void put_cut(const std::string& url, const std::string& body);
  void put_slow(const std::string& url, const std::string& body, std::chrono::milliseconds pause);

  // Every address asked for, in order.
  std::vector<std::string> requests() const;

  http::ClientFactory factory();

  // The browser's debugging port, answered from the addresses under
  // http://127.0.0.1:PORT/.
  platform::LocalPorts& ports() { return ports_; }

 private:
  struct Answer {
    long status = 200;
    std::string body;
    std::string location;
    bool cut = false;
    std::chrono::milliseconds pause{0};
  };
  class Client;
  class Ports final : public platform::LocalPorts {
   public:
    explicit Ports(FakePublisher& publisher) : publisher_(publisher) {}
    platform::PortOwner listener_owner(std::uint16_t) override { return platform::PortOwner::unknown; }
    platform::PortReply http_get(std::uint16_t port, const std::string& path, std::chrono::milliseconds) override;
    // The publisher's machine has no browser to open tabs in.
    platform::PortReply http_put(std::uint16_t, const std::string&, std::chrono::milliseconds) override { return {}; }

   private:
    FakePublisher& publisher_;
  };

  static Answer answer_of(long status, const std::string& body);
  void put(const std::string& url, Answer answer);
  // A failure for a server that cannot be reached.
  Result<Answer> answer(const std::string& url);

  std::vector<std::string> servers_;
  platform::Clock& clock_;
  Ports ports_{*this};
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_;
};

}  // namespace tovikwap::drivers::testing

/*
 * Stands in for the web in tests: a table maps addresses to prepared answers, and the HTTP clients
 * and the local port lookup both read it through one function. That function matches the server,
 * records the request and hands out a copy of the answer, all under the mutex. A client applies
 * its own rules around that lookup: https before it, then the time limit, the cut and the size
 * limit. Waiting happens on the given clock, after the mutex is released.
 */
#include "fake_publisher.h"

#include <algorithm>
#include <memory>

namespace tovikwap::drivers::testing {

using Kind = Status::Kind;

class FakePublisher::Client final : public http::Client {
 public:
  Client(FakePublisher& publisher, http::Options options) : publisher_(publisher), options_(options) {}
  Result<http::Response> send(const http::Request& request) override {
    // Refused before the lookup, so the address does not show up in requests().
    if (options_.https_only && request.url.rfind("https://", 0) != 0) {
      return Status::failure("refused to fetch " + request.url + ": only https addresses are allowed", Kind::refused);
    }
    const auto answer = publisher_.answer(request.url);
    if (!answer) return answer.status();
    // A pause equal to the limit still succeeds: with a timeout of 5000 ms, a pause of 5000 is
    // answered, while 5001 sleeps 5000 and times out.
    if (answer->pause > request.timeout) {
      publisher_.clock_.sleep_for(request.timeout);
      return Status::failure("GET " + request.url + " failed: timed out", Kind::timed_out);
    }
    publisher_.clock_.sleep_for(answer->pause);
    if (answer->cut) return Status::failure("GET " + request.url + " failed: the connection closed before the end");
    // Zero means no limit; otherwise a body of exactly max_body bytes passes, so 100 bytes pass at
    // 100 and fail at 99.
    if (options_.max_body != 0 && answer->body.size() > options_.max_body) {
      return Status::failure("the answer from " + request.url + " is too large");
    }
    return http::Response{answer->status, answer->body, answer->location};
  }

 private:
  FakePublisher& publisher_;
  http::Options options_;
};

FakePublisher::FakePublisher(std::vector<std::string> servers, platform::Clock& clock)
    : servers_(std::move(servers)), clock_(clock) {}

void FakePublisher::redirect(const std::string& from, const std::string& to) {
  Answer answer = answer_of(302, "");
  answer.location = to;
  put(from, answer);
}

void FakePublisher::put_cut(const std::string& url, const std::string& body) {
  Answer answer = answer_of(200, body);
  answer.cut = true;
  put(url, answer);
}

void FakePublisher::put_slow(const std::string& url, const std::string& body, std::chrono::milliseconds pause) {
  Answer answer = answer_of(200, body);
  answer.pause = pause;
  put(url, answer);
}

std::vector<std::string> FakePublisher::requests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

http::ClientFactory FakePublisher::factory() {
  // The factory and its clients keep a reference to this publisher, which must outlive them.
  return [this](const http::Options& options) { return std::make_unique<Client>(*this, options); };
}

platform::PortReply FakePublisher::Ports::http_get(std::uint16_t port, const std::string& path,
                                                   std::chrono::milliseconds) {
  // Shares the table and the request log with the clients, but ignores an answer's pause and cut.
  const auto answer = publisher_.answer("http://127.0.0.1:" + std::to_string(port) + path);
  if (!answer) return {platform::PortAnswer::closed, 0, ""};
  return {platform::PortAnswer::answers, answer->status, answer->body};
}

FakePublisher::Answer FakePublisher::answer_of(long status, const std::string& body) {
  Answer answer;
  answer.status = status;
  answer.body = body;
  return answer;
}

void FakePublisher::put(const std::string& url, Answer answer) {
  std::lock_guard<std::mutex> hold(mutex_);
  answers_[url] = std::move(answer);
}

Result<FakePublisher::Answer> FakePublisher::answer(const std::string& url) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Servers are compared as plain prefixes, so end each with a slash to keep a longer host name
  // from matching.
  const bool known = std::any_of(servers_.begin(), servers_.end(),
                                 [&](const std::string& server) { return url.rfind(server, 0) == 0; });
  if (!known) return Status::failure("GET " + url + " failed: could not connect to the server", Kind::unreachable);
  // Logged after the server check: an address that gets a 404 is listed, one on an unreachable
  // server is not.
  requests_.push_back(url);
  const auto found = answers_.find(url);
  return found != answers_.end() ? found->second : answer_of(404, "not found");
}

}  // namespace tovikwap::drivers::testing

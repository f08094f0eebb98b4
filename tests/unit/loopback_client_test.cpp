// The client of ChromeDriver against a local server that answers, drops or
// never answers, as a ChromeDriver may.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "http/loopback_client.h"
#include "loopback_server.h"

namespace tovikwap::http {
namespace {

enum class Behaviour {
  keep_alive,          // answers by Content-Length and keeps the connection open
  chunked,             // answers in chunks and keeps the connection open
  drop_after_each,     // answers, then closes without saying so
  drop_second_request, // answers the first request of a connection, closes on the second
  drop_every_request,  // reads each request and closes without an answer
  never_answer,        // reads the request and stays silent
};

using test_support::LoopbackServer;
using test_support::Reply;

std::string to_hex(std::size_t n) {
  const char* digits = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), digits[n % 16]);
    n /= 16;
  } while (n > 0);
  return text;
}

// Answers each request as the behaviour says, with {"value":N} for the Nth
// answer.
LoopbackServer::Respond behave(Behaviour behaviour) {
  return [behaviour, answered = 0](const std::string&, int on_connection) mutable -> Reply {
    if (behaviour == Behaviour::never_answer) return {"", Reply::Then::hold};
    if (behaviour == Behaviour::drop_every_request ||
        (behaviour == Behaviour::drop_second_request && on_connection == 2)) {
      return {"", Reply::Then::close};
    }
    const std::string body = "{\"value\":" + std::to_string(++answered) + "}";
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    if (behaviour == Behaviour::chunked) {
      // Split inside the body, sizes in hexadecimal, with a trailer field.
      const std::string first = body.substr(0, 3);
      const std::string rest = body.substr(3);
      reply += "Transfer-Encoding: chunked\r\n\r\n3\r\n" + first + "\r\n" + to_hex(rest.size()) + "\r\n" +
               rest + "\r\n0\r\nX-Trailer: 1\r\n\r\n";
    } else {
      reply += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    return {reply, behaviour == Behaviour::drop_after_each ? Reply::Then::close : Reply::Then::read_next};
  };
}

TEST(LoopbackClient, ASilentServerTimesOutAtTheTimeLimit) {
  LoopbackServer server(behave(Behaviour::never_answer));
  auto client = make_loopback_client(platform::system_clock());
  const auto start = std::chrono::steady_clock::now();
  const auto response = client->send(Request{"POST", server.url("/session"), "{}", std::chrono::milliseconds(300)});
  EXPECT_EQ(response.status().kind(), Status::Kind::timed_out) << response.status().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// The request's time limit runs on the clock it was given, the one that
// judges the command it carries: a clock on which the limit is already over
// ends the wait for a silent server at once.
TEST(LoopbackClient, TheTimeLimitRunsOnTheGivenClock) {
  class Hurrying final : public platform::Clock {
   public:
    TimePoint now() override { return at_ += std::chrono::seconds(10); }
    void sleep_for(std::chrono::milliseconds) override {}
    platform::LocalTime local_time() override { return {}; }

   private:
    TimePoint at_;
  } clock;
  LoopbackServer server(behave(Behaviour::never_answer));
  auto client = make_loopback_client(clock);
  const auto start = std::chrono::steady_clock::now();
  const auto response = client->send(Request{"POST", server.url("/session"), "{}", std::chrono::seconds(30)});
  EXPECT_EQ(response.status().kind(), Status::Kind::timed_out) << response.status().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// The polls of a wait go out one after the other: a kept-alive connection
// serves them all, whatever the answer's framing; a connection the server
// closed, noticed before the request or only when the answer does not come,
// is replaced without a failure and without sending a request twice on it.
TEST(LoopbackClient, RequestsShareAConnectionAndSurviveItsLoss) {
  const struct {
    Behaviour behaviour;
    int connections;
    int requests;
  } cases[] = {
      {Behaviour::keep_alive, 1, 3},
      {Behaviour::chunked, 1, 3},
      {Behaviour::drop_after_each, 3, 3},
      // Each reuse is refused: a fresh connection takes the request again.
      {Behaviour::drop_second_request, 3, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.behaviour));
    LoopbackServer server(behave(c.behaviour));
    auto client = make_loopback_client(platform::system_clock());
    for (int i = 1; i <= 3; ++i) {
      const auto response = client->send(Request{"POST", server.url("/session/s/element"), "{\"using\":\"x\"}"});
      ASSERT_TRUE(response.ok()) << response.status().message();
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, "{\"value\":" + std::to_string(i) + "}");
      // A connection the server drops after its answer is closed before the
      // next request, as it is by the pause between two polls.
      ASSERT_TRUE(server.settled());
    }
    EXPECT_EQ(server.connections(), c.connections);
    EXPECT_EQ(server.requests(), c.requests);
  }
}

// A fresh connection closed without an answer is a failure at once: only a
// reused one is tried again.
TEST(LoopbackClient, AFreshConnectionClosedWithoutAnAnswerIsNotRetried) {
  LoopbackServer server(behave(Behaviour::drop_every_request));
  auto client = make_loopback_client(platform::system_clock());
  const auto response = client->send(Request{"GET", server.url("/status"), ""});
  EXPECT_EQ(response.status().kind(), Status::Kind::unreachable) << response.status().message();
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace
}  // namespace tovikwap::http

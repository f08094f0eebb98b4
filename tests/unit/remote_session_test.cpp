/*
 * Drives a RemoteSession against a scripted HTTP client and checks both directions: the requests
 * it sends, with their body, URL and time limit, and what it makes of each answer. ScriptedDriver
 * hands out queued replies in order and moves a fake clock by each reply's cost, so limits of many
 * seconds are tested without waiting. Its queue begins with the answer that opens a session; a
 * test therefore opens the session first and then queues replies for the calls that follow.
 */
#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>

#include "fakes.h"
#include "http/http.h"
#include "webdriver/remote.h"

namespace tovikwap::testing {
namespace {

using nlohmann::json;

// ChromeDriver as a queue of answers; each request is kept. An answer with
// status 0 is a request that got none, after `cost` of virtual time.
class ScriptedDriver final : public http::Client {
 public:
  struct Reply {
    long status;
    std::string body;
    std::chrono::milliseconds cost{0};
  };
  explicit ScriptedDriver(FakeClock& clock) : clock_(clock) {}
  Result<http::Response> send(const http::Request& request) override {
    requests.push_back(request);
    // Copied, as pop_front destroys the queued reply. Once the queue is empty a request succeeds
    // with a null value, which is enough for the commands in RequestTimeLimits.
    const Reply reply = replies.empty() ? Reply{200, R"({"value":null})"} : replies.front();
    if (!replies.empty()) replies.pop_front();
    // The time passes before the answer is given, so that the clock already shows how long the
    // request took when the session gets it.
    clock_.advance(reply.cost);
    if (reply.status == 0) {
      return Status::failure(request.method + " " + request.url + " failed: " + reply.body);
    }
    return http::Response{reply.status, reply.body, {}};
  }
  std::deque<Reply> replies{{200, R"({"value":{"sessionId":"s1","capabilities":{}}})"}};
  std::vector<http::Request> requests;

 private:
  FakeClock& clock_;
};

// Builds the body of a WebDriver error, a code and a message inside `value`; the HTTP status goes
// separately, in Reply.
std::string failure(const char* error, const char* message) {
  return json{{"value", {{"error", error}, {"message", message}}}}.dump();
}

// A session opened on the driver's first answer.
std::unique_ptr<webdriver::RemoteSession> open_session(ScriptedDriver& driver, FakeClock& clock) {
  auto opened = webdriver::RemoteSession::open(driver, "http://127.0.0.1:9515", webdriver::SessionOptions{}, {}, clock);
  // EXPECT and not ASSERT, because GoogleTest's fatal checks need a function that returns void;
  // the callers check the pointer for null instead.
  EXPECT_TRUE(opened.ok()) << opened.status().message();
  return opened ? std::move(*opened) : nullptr;
}

TEST(RemoteSession, OpensWithAPageLoadLimit) {
  FakeClock clock;
  ScriptedDriver driver(clock);
  ASSERT_TRUE(open_session(driver, clock));
  const json sent = json::parse(driver.requests.at(0).body);
  // This limit of 60000 ms is ChromeDriver's to keep; the request limit of 70000 ms in
  // RequestTimeLimits lies above it.
  EXPECT_EQ(sent["capabilities"]["alwaysMatch"]["timeouts"], (json{{"pageLoad", 60000}}));
}

// What each kind of answer becomes, for a find and for the other commands.
TEST(RemoteSession, AnswersBecomeResultsOrTheRightFailure) {
  enum class Kind { absent, failure, unresponsive, not_performed, stale };
  struct Case {
    const char* name;
    long status;
    std::string body;
    std::chrono::milliseconds cost;
    bool find;
    Kind kind;
    std::string what;
  };
  const webdriver::Locator locator{webdriver::Locator::By::xpath, "//span"};
  // The HTTP status alone does not decide: 404 stands here for an absent element in a find, for a
  // click that was not performed and for a stale element. The two replies with status 0 differ in
  // cost and text: one used up the whole 30000 ms and means unresponsive, the other failed after 1
  // ms and is a plain failure.
  const std::vector<Case> cases{
      {"find: no such element", 404, failure("no such element", "no such element: //span"), 0ms, true, Kind::absent, ""},
      {"click: no such element", 404, failure("no such element", "no such element: unknown id"), 0ms, false,
       Kind::not_performed, "no such element: unknown id"},
      {"click: intercepted", 400, failure("element click intercepted", "element click intercepted: a div"), 0ms, false,
       Kind::not_performed, "element click intercepted: a div"},
      {"click: javascript error", 500, failure("javascript error", "javascript error: x"), 0ms, false, Kind::failure,
       "javascript error: x"},
      {"click: stale", 404, failure("stale element reference", "stale"), 0ms, false, Kind::stale, "stale"},
      {"click: timeout", 500, failure("timeout", "timeout: Timed out receiving message from renderer: 60.000"), 0ms,
       false, Kind::unresponsive, "The page did not answer in time: timeout: Timed out receiving message from renderer: 60.000"},
      {"find: no answer within the limit", 0, "Timeout was reached", 30000ms, true, Kind::unresponsive,
       "ChromeDriver did not answer within 30 seconds: POST http://127.0.0.1:9515/session/s1/element failed: Timeout "
       "was reached"},
      {"click: refused at once", 0, "Could not connect to server", 1ms, false, Kind::failure,
       "ChromeDriver did not answer: POST http://127.0.0.1:9515/session/s1/element/e1/click failed: Could not connect "
       "to server"},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    ScriptedDriver driver(clock);
    const auto session = open_session(driver, clock);
    ASSERT_TRUE(session);
    // Opening the session used up the first queued reply, so this one answers the find or click
    // below.
    driver.replies.push_back({c.status, c.body, c.cost});
    Status done;
    if (c.find) {
      const auto found = session->find_element(locator);
      done = found.status();
      EXPECT_FALSE(found) << c.name << ": an element was found";
    } else {
      done = session->click(webdriver::Element{"e1"});
    }
    using Answered = Status::Kind;
    const Kind answered = done.kind() == Answered::absent            ? Kind::absent
                          : done.kind() == Answered::unresponsive    ? Kind::unresponsive
                          : done.kind() == Answered::stale           ? Kind::stale
                          : done.kind() == Answered::not_performed   ? Kind::not_performed
                                                                     : Kind::failure;
    EXPECT_EQ(answered, c.kind) << c.name;
    // Absent and stale are compared by kind alone; for the other kinds the wording counts too.
    if (c.kind != Kind::absent && c.kind != Kind::stale) {
      EXPECT_EQ(done.message(), c.what) << c.name;
    }
  }
}

// A find's element reference and the state answers are read from the
// answer's JSON value; anything but the boolean true is "no".
TEST(RemoteSession, ReadsElementReferencesAndStatesFromTheAnswer) {
  FakeClock clock;
  ScriptedDriver driver(clock);
  const auto opened = open_session(driver, clock);
  ASSERT_TRUE(opened);
  webdriver::RemoteSession& session = *opened;
  const webdriver::Locator locator{webdriver::Locator::By::css, "input"};
  // The long key is the one the WebDriver standard fixes for element references; the `ELEMENT` key
  // of the older JSON Wire Protocol, tried next, is not accepted.
  driver.replies.push_back({200, R"({"value":{"element-6066-11e4-a52e-4f735466cecf":"e7"}})"});
  EXPECT_EQ(*session.find_element(locator), (webdriver::Element{"e7"}));
  driver.replies.push_back({200, R"({"value":{"ELEMENT":"e7"}})"});
  EXPECT_FALSE(session.find_element(locator).ok());

  struct Case {
    const char* value;
    bool yes;
  };
  for (const Case& c : std::initializer_list<Case>{{"true", true}, {"false", false}, {"\"true\"", false},
                                                   {"1", false}, {"null", false}}) {
    const std::string body = std::string(R"({"value":)") + c.value + "}";
    driver.replies.push_back({200, body});
    EXPECT_EQ(*session.is_displayed(webdriver::Element{"e7"}), c.yes) << c.value;
    // Queued again for the second call: with an empty queue it would read null, and so "no",
    // whatever the case.
    driver.replies.push_back({200, body});
    EXPECT_EQ(*session.is_enabled(webdriver::Element{"e7"}), c.yes) << c.value;
  }
  EXPECT_EQ(driver.requests.back().url, "http://127.0.0.1:9515/session/s1/element/e7/enabled");
}

// Text that is not UTF-8 has no JSON form: the request fails without
// reaching ChromeDriver, and the program goes on.
TEST(RemoteSession, TextWithoutAJsonFormFailsItsRequest) {
  FakeClock clock;
  ScriptedDriver driver(clock);
  const auto session = open_session(driver, clock);
  ASSERT_TRUE(session);
  // The byte 0xFF occurs nowhere in UTF-8, and the 0xC3 below opens a two-byte sequence that is
  // never finished.
  EXPECT_FALSE(session->send_keys(webdriver::Element{"box"}, "C:\\srv\\\xFF.pdf").ok());
  EXPECT_FALSE(session->execute_script("return arguments[0];", json::array({"\xC3"})).ok());
  // The one request is the opening of the session.
  EXPECT_EQ(driver.requests.size(), 1u);
}

TEST(RemoteSession, RequestTimeLimits) {
  FakeClock clock;
  ScriptedDriver driver(clock);
  const auto session = open_session(driver, clock);
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->navigate("https://web.whatsapp.com/send?phone=919876543210").ok());
  EXPECT_TRUE(session->send_keys(webdriver::Element{"box"}, std::string(1000, 'a')).ok());
  EXPECT_TRUE(session->send_keys(webdriver::Element{"box"}, "\xC3\xA9\xF0\x9F\x98\x80").ok());  // two characters
  ASSERT_EQ(driver.requests.size(), 4u);
  // Above the page-load limit, so that ChromeDriver's "timeout" comes first.
  EXPECT_EQ(driver.requests[1].timeout, 70000ms);
  // Each character adds 50 ms to the 30 s: 1000 characters give 80000 ms.
  EXPECT_EQ(driver.requests[2].timeout, 30000ms + 50ms * 1000);
  // Six bytes but two characters, so 30100 ms; counting bytes would give 30300 ms.
  EXPECT_EQ(driver.requests[3].timeout, 30000ms + 50ms * 2);
}

}  // namespace
}  // namespace tovikwap::testing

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
  http::Response send(const http::Request& request) override {
    requests.push_back(request);
    const Reply reply = replies.empty() ? Reply{200, R"({"value":null})"} : replies.front();
    if (!replies.empty()) replies.pop_front();
    clock_.advance(reply.cost);
    if (reply.status == 0) throw http::Error(request.method + " " + request.url + " failed: " + reply.body);
    return {reply.status, reply.body, {}};
  }
  std::deque<Reply> replies{{200, R"({"value":{"sessionId":"s1","capabilities":{}}})"}};
  std::vector<http::Request> requests;

 private:
  FakeClock& clock_;
};

std::string failure(const char* error, const char* message) {
  return json{{"value", {{"error", error}, {"message", message}}}}.dump();
}

TEST(RemoteSession, OpensWithAPageLoadLimit) {
  FakeClock clock;
  ScriptedDriver driver(clock);
  webdriver::RemoteSession session(driver, "http://127.0.0.1:9515", webdriver::SessionOptions{}, {}, clock);
  const json sent = json::parse(driver.requests.at(0).body);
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
    webdriver::RemoteSession session(driver, "http://127.0.0.1:9515", webdriver::SessionOptions{}, {}, clock);
    driver.replies.push_back({c.status, c.body, c.cost});
    const auto act = [&] {
      if (c.find) {
        EXPECT_EQ(session.find_element(locator), std::nullopt) << c.name;
      } else {
        session.click(webdriver::Element{"e1"});
      }
    };
    try {
      act();
      EXPECT_EQ(c.kind, Kind::absent) << c.name;
    } catch (const webdriver::UnresponsiveError& e) {
      EXPECT_EQ(c.kind, Kind::unresponsive) << c.name;
      EXPECT_EQ(std::string(e.what()), c.what) << c.name;
    } catch (const webdriver::StaleElementError&) {
      EXPECT_EQ(c.kind, Kind::stale) << c.name;
    } catch (const webdriver::NotPerformedError& e) {
      EXPECT_EQ(c.kind, Kind::not_performed) << c.name;
      EXPECT_EQ(std::string(e.what()), c.what) << c.name;
    } catch (const webdriver::Error& e) {
      EXPECT_EQ(c.kind, Kind::failure) << c.name;
      EXPECT_EQ(std::string(e.what()), c.what) << c.name;
    }
  }
}

// A find's element reference and the state answers are read from the
// answer's JSON value; anything but the boolean true is "no".
TEST(RemoteSession, ReadsElementReferencesAndStatesFromTheAnswer) {
  FakeClock clock;
  ScriptedDriver driver(clock);
  webdriver::RemoteSession session(driver, "http://127.0.0.1:9515", webdriver::SessionOptions{}, {}, clock);
  const webdriver::Locator locator{webdriver::Locator::By::css, "input"};
  driver.replies.push_back({200, R"({"value":{"element-6066-11e4-a52e-4f735466cecf":"e7"}})"});
  EXPECT_EQ(session.find_element(locator), (webdriver::Element{"e7"}));
  driver.replies.push_back({200, R"({"value":{"ELEMENT":"e7"}})"});
  EXPECT_THROW(session.find_element(locator), webdriver::Error);

  struct Case {
    const char* value;
    bool yes;
  };
  for (const Case& c : std::initializer_list<Case>{{"true", true}, {"false", false}, {"\"true\"", false},
                                                   {"1", false}, {"null", false}}) {
    const std::string body = std::string(R"({"value":)") + c.value + "}";
    driver.replies.push_back({200, body});
    EXPECT_EQ(session.is_displayed(webdriver::Element{"e7"}), c.yes) << c.value;
    driver.replies.push_back({200, body});
    EXPECT_EQ(session.is_enabled(webdriver::Element{"e7"}), c.yes) << c.value;
  }
  EXPECT_EQ(driver.requests.back().url, "http://127.0.0.1:9515/session/s1/element/e7/enabled");
}

TEST(RemoteSession, RequestTimeLimits) {
  FakeClock clock;
  ScriptedDriver driver(clock);
  webdriver::RemoteSession session(driver, "http://127.0.0.1:9515", webdriver::SessionOptions{}, {}, clock);
  session.navigate("https://web.whatsapp.com/send?phone=919876543210");
  session.send_keys(webdriver::Element{"box"}, std::string(1000, 'a'));
  session.send_keys(webdriver::Element{"box"}, "\xC3\xA9\xF0\x9F\x98\x80");  // two characters
  ASSERT_EQ(driver.requests.size(), 4u);
  // Above the page-load limit, so that ChromeDriver's "timeout" comes first.
  EXPECT_EQ(driver.requests[1].timeout, 70000ms);
  EXPECT_EQ(driver.requests[2].timeout, 30000ms + 50ms * 1000);
  EXPECT_EQ(driver.requests[3].timeout, 30000ms + 50ms * 2);
}

}  // namespace
}  // namespace tovikwap::testing

/*
 * Runs browser::read_version against scripted port replies and checks the state, the finding and
 * the single request behind them. A second test builds endpoints directly, without a port, and
 * checks the sentences made from a state and its finding.
 */
#include <gtest/gtest.h>

#include "browser/endpoint.h"
#include "fakes.h"

namespace tovikwap::testing {
namespace {

using platform::PortAnswer;
using State = browser::Endpoint::State;

// The one answer to "is a browser there": every kind of reply the port can
// give, and what the job, `check` and the driver manager are told.
TEST(BrowserEndpoint, TellsABrowserFromEverythingElse) {
  struct Case {
    const char* what;
    PortAnswer answer;
    // Zero where no HTTP reply came, so there is no status to judge.
    long status;
    std::string body;
    State state;
    std::string found;
  };
  // The rows separate three failures of an HTTP reply: a status other than 200, a body that is not
  // JSON, and JSON without a usable browser name. The 404 row has an empty body, yet the finding
  // names the status, not the body. The list row holds a Browser key one level down, which does
  // not count.
  const Case cases[] = {
      {"Chrome", PortAnswer::answers, 200, R"({"Browser":"Chrome/143.0.7499.40","Protocol-Version":"1.3"})",
       State::browser, "Chrome/143.0.7499.40"},
      {"headless Chromium", PortAnswer::answers, 200, R"({"Browser":"HeadlessChrome/156.0.8078.149"})",
       State::browser, "HeadlessChrome/156.0.8078.149"},
      {"another JSON service", PortAnswer::answers, 200, R"({"status":"ok"})", State::not_a_browser,
       "/json/version names no browser"},
      {"an empty browser name", PortAnswer::answers, 200, R"({"Browser":""})", State::not_a_browser,
       "/json/version names no browser"},
      {"a list", PortAnswer::answers, 200, R"([{"Browser":"Chrome/1"}])", State::not_a_browser,
       "/json/version names no browser"},
      {"a web page", PortAnswer::answers, 200, "<html>not a browser</html>", State::not_a_browser,
       "/json/version answered something that is not JSON"},
      {"not found", PortAnswer::answers, 404, "", State::not_a_browser, "/json/version answered HTTP 404"},
      {"no HTTP", PortAnswer::not_http, 0, "", State::not_a_browser, "it does not speak HTTP"},
      {"silent", PortAnswer::silent, 0, "", State::silent, ""},
      {"closed", PortAnswer::closed, 0, "", State::closed, ""},
  };
  for (const Case& c : cases) {
    // A new world for each case keeps `asked` and `limits` down to the requests of that case.
    FakeWorld world;
    world.local_ports.answer = c.answer;
    world.local_ports.status = c.status;
    world.local_ports.body = c.body;
    const browser::Endpoint endpoint = browser::read_version(world.local_ports);
    EXPECT_EQ(endpoint.state, c.state) << c.what;
    EXPECT_EQ(endpoint.found, c.found) << c.what;
    // Advice is given exactly when there is no browser, so an empty fix goes with State::browser
    // alone.
    EXPECT_EQ(endpoint.fix().empty(), c.state == State::browser) << c.what;
    // Comparing the whole list also rules out a retry and a look at the port's owner, which the
    // fake would note as "owner 13373".
    EXPECT_EQ(world.local_ports.asked, std::vector<std::string>{"GET 13373/json/version"}) << c.what;
    EXPECT_EQ(world.local_ports.limits, std::vector<std::chrono::milliseconds>{browser::kAnswerLimit}) << c.what;
  }
}

TEST(BrowserEndpoint, ARefusalIsTheCheckLineAsASentence) {
  // The finding set here must come back word for word in the parentheses of the refusal.
  const browser::Endpoint other{State::not_a_browser, "/json/version answered HTTP 404"};
  EXPECT_EQ(other.refusal(),
            "What listens on 127.0.0.1:13373 is no browser's debugging port (/json/version answered HTTP 404). Fix: "
            "free port 13373 of the program that holds it, then run the login script TovikWap.cmd, which starts "
            "Chrome with --remote-debugging-port=13373 and the web client");
  // A Chrome whose policies close the port looks like no browser at all.
  const browser::Endpoint closed{State::closed, ""};
  // A closed port has an empty finding, and the description then carries no parentheses.
  EXPECT_EQ(closed.description(), "nothing listens on 127.0.0.1:13373");
  EXPECT_NE(closed.fix().find("RemoteDebuggingAllowed"), std::string::npos);
  // The Developer Tools' policy leaves the port open: it is no cause here.
  EXPECT_EQ(closed.fix().find("DeveloperToolsAvailability"), std::string::npos);
}

}  // namespace
}  // namespace tovikwap::testing

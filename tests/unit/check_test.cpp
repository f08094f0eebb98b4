/*
 * Runs the requirement check against a faked machine and holds its printed lines to what one
 * broken part should cause. `run_check` builds a world where all is in place, lets the caller's
 * `spoil` break something, runs `check` and sorts the lines into ok, busy or FAIL by their place
 * in `kNames`. It also demands that the run started, navigated and logged nothing. The table test
 * compares the unmet and busy names, so a case shows both the requirement that breaks and those
 * that fall with it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "fakes.h"
#include "run/check.h"

namespace tovikwap::testing {
namespace {

// The names stand in the order in which `check` prints its lines. The tests below use the same
// places as numbers, so `lines[6]` is the web client page and `lines[10]` the login script; a
// requirement put in between moves them.
const std::vector<std::string> kNames = {"browser process", "debugging port",      "browser owner",  "ChromeDriver",
                                         "locators",        "web client tab",      "web client page",
                                         "locator expressions", "browser window", "errors.log",
                                         "login script",    "job object",          "job lock"};

struct Outcome {
  bool all_met;
  std::vector<std::string> lines;
  // Names from `kNames`, not whole lines, in the order printed; the expected lists in the table
  // must keep that order too.
  std::vector<std::string> unmet;
  std::vector<std::string> busy;
};

// Runs the check on a machine where everything is in place but what `spoil`
// takes away (and errors.log closed when `without_log`).
Outcome run_check(const std::function<void(FakeWorld&)>& spoil, bool without_log = false) {
  FakeWorld world;
  // The web client's tab, as the session that looks at it sees it.
  world.page.show(world.loc().chat_list);
  // The spoiling comes after the set-up, so that it can also take away what was just shown, as the
  // logged-out case does with `page.clear()`.
  spoil(world);
  Report closed(nullptr, world.encoding, world.clock, world.console, world.dialogs, world.job_lock);
  Env env{world.env.platform, without_log ? closed : world.report, world.env.locator_set, world.journal};
  Runner runner{env, world.drivers, world.sessions};
  Outcome outcome;
  outcome.all_met = check(runner);
  outcome.lines = world.transcript.with("out: ");
  // A wrong number of lines is reported but does not stop the comparison; the loop then runs only
  // as far as both lists reach.
  EXPECT_EQ(outcome.lines.size(), kNames.size());
  for (size_t i = 0; i < outcome.lines.size() && i < kNames.size(); ++i) {
    const std::string& line = outcome.lines[i];
    if (line.rfind("ok   " + kNames[i] + ": ", 0) == 0) continue;
    if (line.rfind("busy " + kNames[i] + ": ", 0) == 0) {
      EXPECT_EQ(line.find("Fix: "), std::string::npos) << line;
      outcome.busy.push_back(kNames[i]);
      continue;
    }
    // What is neither ok nor busy must be a FAIL line of the same name; it lands in `unmet` even
    // if this expectation fails.
    EXPECT_EQ(line.rfind("FAIL " + kNames[i] + ": ", 0), 0u) << line;
    EXPECT_NE(line.find(". Fix: "), std::string::npos) << line;
    outcome.unmet.push_back(kNames[i]);
  }
  // Nothing of a job happens.
  EXPECT_TRUE(world.transcript.with("log: ").empty());
  EXPECT_TRUE(world.launcher.started.empty());
  // The page line and the locator expressions both depend on a session and must share one. None at
  // all is accepted too, as when nothing listens on the port.
  EXPECT_LE(world.sessions.opened.size(), 1u);
  EXPECT_TRUE(world.page.log.empty()) << "the check navigated or clicked";
  EXPECT_EQ(world.drivers.calls, 0);
  // The lock is looked at, never taken: a check does not come between jobs.
  EXPECT_EQ(world.job_lock.tries, 0);
  EXPECT_TRUE(world.dialogs.shown.empty());
  for (const auto limit : world.local_ports.limits) EXPECT_EQ(limit, kBrowserAnswerLimit);
  return outcome;
}

TEST(Check, AllInPlaceEveryLineIsOk) {
  const Outcome outcome = run_check([](FakeWorld&) {});
  EXPECT_TRUE(outcome.all_met);
  EXPECT_TRUE(outcome.unmet.empty()) << ::testing::PrintToString(outcome.lines);
  EXPECT_EQ(outcome.lines[1], "ok   debugging port: 127.0.0.1:13373 answers: Chrome/143.0.7499.40");
  EXPECT_EQ(outcome.lines[3], "ok   ChromeDriver: from the driver cache: /drivers/chromedriver (for Chrome 143.0.7499.40)");
  EXPECT_EQ(outcome.lines[4], "ok   locators: built into the program (build 1)");
  EXPECT_EQ(outcome.lines[6], "ok   web client page: the logged-in web client (its chat list shows)");
  // The number of locators is computed from the build's own list, so a new locator needs no change
  // here.
  EXPECT_EQ(outcome.lines[7], "ok   locator expressions: the browser compiles all " +
                                  std::to_string(named_locators(locators_for_build(1)).size()) + " locators");
  EXPECT_EQ(outcome.lines[10], "ok   login script: /opt/tovikwap/TovikWap.cmd");
}

// The page line names the policies behind ChromeDriver's "Not allowed".
TEST(Check, APolicyThatDisallowsTheDeveloperToolsIsNamedWithItsFix) {
  const Outcome outcome = run_check([](FakeWorld& w) {
    w.sessions.failure = "unhandled inspector error: {\"code\":-32000,\"message\":\"Not allowed\"}";
  });
  const std::string& page = outcome.lines[6];
  EXPECT_EQ(page.rfind("FAIL web client page: not looked at: Chrome refused ChromeDriver's attach", 0), 0u) << page;
  // The remedy starts here. `DeveloperToolsAvailability` may stand anywhere in the line, but
  // `RemoteDebuggingAllowed` is searched for from this point on, so it must be part of the fix.
  const auto fix = page.find(". Fix: ");
  ASSERT_NE(fix, std::string::npos);
  EXPECT_NE(page.find("DeveloperToolsAvailability set to 2"), std::string::npos);
  EXPECT_NE(page.find("RemoteDebuggingAllowed", fix), std::string::npos);
}

TEST(Check, EachMissingRequirementFailsItsLine) {
  struct Case {
    const char* what;
    std::function<void(FakeWorld&)> spoil;
    std::vector<std::string> unmet;
    bool without_log = false;
    std::vector<std::string> busy = {};
  };
  using W = FakeWorld;
  const Case cases[] = {
      {"no marker", [](W& w) { w.processes.listing = "chrome --remote-debugging-port=9222\n"; },
       {"browser process"}},
      {"listing failed", [](W& w) { w.processes.failure = "WMI is not running"; }, {"browser process"}},
      {"nothing listens",
       [](W& w) {
         // A port without a listener has no owner to name either, so both fakes change. The
         // process listing keeps its marker, and `browser process` stays ok while five other lines
         // fail.
         w.local_ports.answer = platform::PortAnswer::closed;
         w.local_ports.owner = platform::PortOwner::unknown;
       },
       {"debugging port", "browser owner", "web client tab", "web client page", "locator expressions"}},
      {"not a browser", [](W& w) { w.local_ports.body = R"({"status":"ok"})"; },
       {"debugging port", "web client tab", "web client page", "locator expressions"}},
      {"owner unknown while it answers", [](W& w) { w.local_ports.owner = platform::PortOwner::unknown; }, {}},
      {"another user's", [](W& w) { w.local_ports.owner = platform::PortOwner::other_user; }, {"browser owner"}},
      {"no driver", [](W& w) { w.drivers.failure = "cannot tell which ChromeDriver to use"; },
       {"ChromeDriver", "web client page", "locator expressions"}},
      {"driver to download", [](W& w) { w.drivers.planned.source = drivers::DriverSource::download; }, {}},
      {"no web client tab",
       [](W& w) {
         // Two entries that only look right: the first has the address but is a service worker,
         // the second is a page that carries the address in its query. Neither may count as the
         // web client's tab.
         w.local_ports.tab_list = R"([{"type":"service_worker","url":"https://web.whatsapp.com/sw.js"},)"
                  R"({"type":"page","url":"https://example.com/?https://web.whatsapp.com/"}])";
       },
       {"web client tab", "web client page", "locator expressions"}},
      {"tabs unreadable", [](W& w) { w.local_ports.tab_list = "<html>"; },
       {"web client tab", "web client page", "locator expressions"}},
      {"logged out",
       [](W& w) {
         // A logged-out page can still be attached to, so the expressions are compiled as usual
         // and only the page line fails.
         w.page.clear();
         w.page.show(w.loc().login_qr_code);
       },
       {"web client page"}},
      {"neither logged in nor out", [](W& w) { w.page.clear(); }, {"web client page"}},
      {"session cannot attach", [](W& w) { w.sessions.failure = "session not created"; },
       {"web client page", "locator expressions"}},
      {"Developer Tools disallowed by policy",
       [](W& w) { w.sessions.failure = "unhandled inspector error: {\"code\":-32000,\"message\":\"Not allowed\"}"; },
       {"web client page", "locator expressions"}},
      {"an expression that does not compile",
       [](W& w) { w.page.uncompilable[w.loc().caption_box.expression] = "not a valid XPath expression"; },
       {"locator expressions"}},
      {"unusable locators file",
       [](W& w) { w.locator_set.problem = Status::failure("/opt/tovikwap/locators.json: it is not a JSON object"); },
       {"locators"}},
      {"no desktop", [](W& w) { w.desktop.unavailable = "DISPLAY is not set"; }, {"browser window"}},
      {"no window", [](W& w) { w.desktop.titles = {"Inbox - Google Chrome"}; }, {"browser window"}},
      {"errors.log closed", [](W&) {}, {"errors.log"}, true},
      {"no login script", [](W& w) { w.launcher.script_path.reset(); }, {"login script"}},
      // A running job is a state to wait out, not a failure.
      {"a job runs", [](W& w) { w.job_lock.holder = platform::Holder{4242, 7}; }, {}, false,
       {"web client page", "locator expressions", "job lock"}},
      {"a job about to take the lock", [](W& w) { w.job_lock.others = {{4243, 100}}; }, {}, false,
       {"web client page", "locator expressions"}},
      {"a service's window station", [](W& w) { w.desktop.seat.station_visible = false; }, {"browser window"}},
      {"a locked screen", [](W& w) { w.desktop.seat.screen = platform::SessionView::Screen::locked; },
       {"browser window"}},
      // The job object of a launcher that would end the browser with it.
      {"a kill-on-close job, WMI at hand", [](W& w) { w.launcher.job = {true, true, true, false, false}; }, {}},
      {"a kill-on-close job, no WMI",
       [](W& w) {
         // Compared with the case above, only the way out through WMI is gone; that alone turns
         // the job object line from ok to FAIL.
         w.launcher.job = {true, true, true, false, false};
         w.launcher.no_outside = "cannot connect to WMI's root\\cimv2: Access is denied";
       },
       {"job object"}},
      {"a job of unknown limits, no WMI",
       [](W& w) {
         w.launcher.job = {true, false, false, false, false};
         w.launcher.no_outside = "WMI is not available";
       },
       {"job object"}},
      {"a kill-on-close job that lets the script break away, no WMI",
       [](W& w) {
         // The fourth flag sets this job apart from the failing kill-on-close job, and it keeps
         // the line ok although WMI is missing.
         w.launcher.job = {true, true, true, true, false};
         w.launcher.no_outside = "WMI is not available";
       },
       {}},
      {"lock unavailable", [](W& w) { w.job_lock.failure = "access denied"; },
       {"web client page", "locator expressions", "job lock"}},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run_check(c.spoil, c.without_log);
    EXPECT_EQ(outcome.unmet, c.unmet) << c.what << ": " << ::testing::PrintToString(outcome.lines);
    EXPECT_EQ(outcome.busy, c.busy) << c.what << ": " << ::testing::PrintToString(outcome.lines);
    // Busy lines do not spoil the result: while a job runs, three lines are busy, `unmet` is empty
    // and `check` must return true.
    EXPECT_EQ(outcome.all_met, c.unmet.empty()) << c.what;
  }
}

}  // namespace
}  // namespace tovikwap::testing

/*
 * Runs whole jobs against a fake browser that crashes, loses tabs or goes away, and checks what
 * the application is told and what the chat holds. Each run starts from a fresh FakeWorld that
 * happy() fills; the test then hooks the fake page or port, and deliver_in_turn drives the job.
 * Hooks have to be set before that call, as they fire from inside it, on navigations, clicks and
 * port requests. The transcript, the click log and the chats are compared afterwards.
 */
#include <gtest/gtest.h>

#include "happy_page.h"
#include "sending/message_text.h"
#include "run/runner.h"

namespace tovikwap::testing {
namespace {

const std::string kNumber = "919876543210";

// A mode's job for kNumber and the control whose click sends its last piece.
struct Mode {
  const char* name;
  Job job;
  // Takes the Locators as an argument, since each run has a world of its own. The lambdas below
  // spell out their reference return type: without it they would return a copy, and the reference
  // given back here would dangle.
  std::function<const webdriver::Locator&(const Locators&)> sends;
};

const std::vector<Mode>& modes() {
  static const std::vector<Mode> all{
      {"text", TextJob{{{kNumber, "Hello"}}},
       [](const Locators& loc) -> const webdriver::Locator& { return loc.footer_send_button; }},
      {"file_multiple", FileMultipleJob{{{kNumber, {"/srv/a.pdf"}}}},
       [](const Locators& loc) -> const webdriver::Locator& { return loc.preview_send_icon; }},
      {"mix", MixTriple{kNumber, "/srv/a.pdf", read_message("Hi"), false},
       [](const Locators& loc) -> const webdriver::Locator& { return loc.footer_send_button; }},
      {"mix_combined", MixTriple{kNumber, "/srv/a.png", read_message("Cap"), true},
       [](const Locators& loc) -> const webdriver::Locator& { return loc.preview_send_icon; }},
  };
  return all;
}

void happy(FakeWorld& world) {
  make_happy(world);
  world.files.put_files({"/srv/a.pdf", "/srv/a.png"});
  world.page.round_trip = 1ms;
}

int clicks(const FakeWorld& world, const webdriver::Locator& control) {
  return static_cast<int>(std::count(world.page.log.begin(), world.page.log.end(), "click " + control.expression));
}

// The user closes the tab the session drives.
void close_driven_tab(FakeWorld& w) {
  (void)w.local_ports.http_get(13373, "/json/close/" + w.page.current_tab, 1s);
}

// What the browser or a person does to the web client's tab, and when.
struct Fault {
  const char* name;
  std::function<void(FakeWorld&, const Mode&)> stage;
  // Sets the expected last word of output, "success" or "error", and with it how many messages the
  // chat should hold.
  bool delivered;
  std::string went;  // for an error: the end of its record
  int new_tabs;
};

// Whatever happens to the tab or the browser, a recipient's piece is sent
// at most once, "success" only when the chat shows it sent, and the job
// goes on in a tab that works.
TEST(Recovery, EachPieceGoesOnceWhateverBecomesOfTheTab) {
  const std::vector<Fault> faults{
      {"the page crashes before the send click",
       [](FakeWorld& w, const Mode&) {
         // Keeps a copy of the hook make_happy set, as the new hook replaces it but still needs it
         // to load the page. Once a tab is in `crashed`, later navigations plan no crash, so the
         // tab that takes its place can work.
         const auto happy_page = w.page.on_navigate;
         w.page.on_navigate = [&w, happy_page](const std::string& url) {
           happy_page(url);
           if (w.page.crashed.empty()) w.page.later(1000ms, [&w] { w.page.crash(); });
         };
       },
       true, "", 1},
      {"the page crashes right after the send click, the message kept",
       [](FakeWorld& w, const Mode& mode) {
         w.page.on_click[mode.sends(w.loc()).expression] = [&w] { w.page.crash(); };
       },
       true, "", 1},
      {"the page crashes right after the send click, the message lost",
       [](FakeWorld& w, const Mode& mode) {
         // The click has already put the message in the chat when this hook runs: pop_back takes
         // back that one and leaves the file a mix job sent before it.
         w.page.on_click[mode.sends(w.loc()).expression] = [&w] {
           w.page.crash();
           w.chats[w.chat].pop_back();
         };
       },
       false, "not known whether the " /* message, file or caption */, 1},
      {"the tab is closed while the message is pending, beside another tab of the web client",
       [](FakeWorld& w, const Mode& mode) {
         w.local_ports.tab_list = R"([{"type":"page","id":"tab-1","url":"https://web.whatsapp.com/"},)"
                                  R"({"type":"page","id":"tab-7","url":"https://web.whatsapp.com/"}])";
         w.page.tabs = {"tab-1", "tab-7"};
         // The send takes 3000 ms and the close comes 1000 ms after the click, so the tab goes
         // while the message is pending. The job then goes on in tab-7, hence 0 new tabs.
         w.page_sends_in = 3000ms;
         w.page.on_click[mode.sends(w.loc()).expression] = [&w] {
           w.page.later(1000ms, [&w] { close_driven_tab(w); });
         };
       },
       true, "", 0},
      {"the tab is closed, the only one",
       [](FakeWorld& w, const Mode& mode) {
         w.page.on_click[mode.sends(w.loc()).expression] = [&w] { close_driven_tab(w); };
       },
       true, "", 1},
      {"the browser goes at the send click and is back 5 s later",
       [](FakeWorld& w, const Mode& mode) {
         w.page.on_click[mode.sends(w.loc()).expression] = [&w] {
           w.page.browser_gone = true;
           w.local_ports.answer = platform::PortAnswer::closed;
           // Fixed at the click: a click at 10 s brings the browser back with the first port
           // request from 15 s on.
           const TimePoint back = w.clock.now() + 5000ms;
           w.local_ports.on_get = [&w, back](FakeLocalPorts& ports) {
             // Once the browser is back this does nothing, so later requests do not reset the tab
             // list or the current tab.
             if (w.clock.now() < back || !w.page.browser_gone) return;
             // The login script's browser: one tab, the web client.
             ports.answer = platform::PortAnswer::answers;
             ports.tab_list = R"([{"type":"page","id":"tab-5","url":"https://web.whatsapp.com/"}])";
             w.page.tabs = {"tab-5"};
             w.page.current_tab = "tab-5";
             w.page.browser_gone = false;
           };
         };
       },
       true, "", 0},
      {"the browser goes at the send click for good",
       [](FakeWorld& w, const Mode& mode) {
         w.page.on_click[mode.sends(w.loc()).expression] = [&w] {
           w.page.browser_gone = true;
           w.local_ports.answer = platform::PortAnswer::closed;
           w.chats[w.chat].pop_back();
         };
       },
       false, "not known whether the ", 0},
  };
  // Four modes by seven faults give 28 runs, each in its own world, so no hook or chat carries
  // over.
  for (const Mode& mode : modes()) {
    for (const Fault& fault : faults) {
      FakeWorld world;
      happy(world);
      fault.stage(world, mode);
      deliver_in_turn(world, mode.job);
      const auto records = world.transcript.with("log: ");
      const std::string what = std::string(mode.name) + ": " + fault.name;
      EXPECT_EQ(world.transcript.with("out: ").back(), fault.delivered ? "success" : "error")
          << what << ::testing::PrintToString(records);
      EXPECT_EQ(clicks(world, mode.sends(world.loc())), 1) << what;
      const auto& sent = world.chats[kNumber];
      // Mode mix sends two messages, the file and then the text, while mix_combined sends one with
      // a caption. A lost last piece thus leaves 1 message in mix and 0 in the other modes.
      const size_t pieces = std::string(mode.name) == "mix" ? 2 : 1;
      EXPECT_EQ(sent.size(), fault.delivered ? pieces : pieces - 1) << what;
      if (!fault.went.empty()) {
        ASSERT_FALSE(records.empty()) << what;
        EXPECT_NE(records.back().find(fault.went), std::string::npos) << what << ": " << records.back();
        EXPECT_NE(records.back().find("was sent: check the chat before sending it again"), std::string::npos)
            << what << ": " << records.back();
      }
      // Tabs are opened with a PUT request, so the PUT entries count the openings.
      EXPECT_EQ(std::count_if(world.local_ports.asked.begin(), world.local_ports.asked.end(),
                              [](const std::string& a) { return a.rfind("PUT", 0) == 0; }),
                fault.new_tabs)
          << what;
      // A crashed tab goes once another took its place; no tab that works
      // is closed.
      for (const std::string& tab : world.page.tabs) {
        EXPECT_EQ(world.page.crashed.count(tab), 0u) << what << ": " << tab;
      }
    }
  }
}

// Tabs that crash again for three recipients in a row, each failed after its
// page was brought back, end the job: a new tab does not help a page that
// cannot load.
TEST(Recovery, FaultsThatEndThreeTurnsInARowEndTheJob) {
  FakeWorld world;
  happy(world);
  const auto happy_page = world.page.on_navigate;
  // Unlike the crash in the first test, this one does not look at `crashed`: each new tab crashes
  // too, 1000 ms after its navigation.
  world.page.on_navigate = [&world, happy_page](const std::string& url) {
    happy_page(url);
    world.page.later(1000ms, [&world] { world.page.crash(); });
  };
  TextJob job;
  // Two recipients more than the three that end the job: the fourth and fifth must still get their
  // "error".
  for (int i = 0; i < 5; ++i) job.messages.push_back({numbered("91987654321", i), "Hello"});
  deliver_in_turn(world, job);
  std::vector<std::string> outcomes;
  for (const auto& line : world.transcript.with("out: ")) {
    // Lines that explain a failure begin with "Error! "; the bare words are the recipients'
    // outcomes.
    if (line == "success" || line == "error") outcomes.push_back(line);
  }
  EXPECT_EQ(outcomes, std::vector<std::string>(5, "error"));
  const auto records = world.transcript.with("log: ");
  ASSERT_FALSE(records.empty());
  EXPECT_NE(records.back().find("for 3 recipients in a row, the last while opening the chat: this job sends nothing "
                                "more"),
            std::string::npos)
      << records.back();
  // The crash comes while the chat opens, so the send button is not reached.
  EXPECT_EQ(clicks(world, world.loc().footer_send_button), 0);
  EXPECT_LE(world.runner.recoveries, kRecoveriesPerJob);
}

}  // namespace
}  // namespace tovikwap::testing

#include <gtest/gtest.h>

#include "happy_page.h"
#include "session/session.h"

namespace tovikwap::testing {
namespace {

TEST(CheckProcess, MarkerIsAnExactCaseSensitiveSubstring) {
  struct Case {
    std::string listing;
    bool found;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"chrome.exe --remote-debugging-port=13373\n", true},
           {"tovikwap.exe text 1 9876543210 port=133730\n", true},
           {"chrome.exe --remote-debugging-Port=13373\n", false},
           {"chrome.exe --remote-debugging-port=1337\n", false},
           {"", false}}) {
    FakeWorld world;
    world.processes.listing = c.listing;
    EXPECT_EQ(checkProcess(world.env), c.found ? Flow::go_on : Flow::stop) << c.listing;
    EXPECT_EQ(world.launcher.started.size(), c.found ? 0u : 1u);
    // The hand-off itself prints and records nothing.
    EXPECT_TRUE(world.transcript.with("out: ").empty());
    EXPECT_TRUE(world.log_bytes.empty());
  }
}

TEST(CheckProcess, LoginScriptThatCannotStartIsReported) {
  FakeWorld world;
  world.processes.listing = "";
  world.launcher.result = {false, "No such file or directory"};
  EXPECT_EQ(checkProcess(world.env), Flow::stop);
  EXPECT_EQ(world.transcript.lines,
            (std::vector<std::string>{
                "checkProcess", "launch: TovikWap.cmd",
                "log: Error - Could not start the login script TovikWap.cmd: No such file or directory",
                "out: Error! Could not start the login script TovikWap.cmd: No such file or directory"}));
}

TEST(DriverProvisioning, AskedOnceAndNotCachedAfterAFailure) {
  FakeWorld world;
  world.drivers.failure = "no network";
  EXPECT_THROW(check_for_driver_update(world.env), drivers::Error);
  EXPECT_FALSE(world.env.driver_cache.is_driver_update_checked);
  EXPECT_TRUE(world.env.driver_cache.driver_path.empty());
  world.drivers.failure.reset();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(check_for_driver_update(world.env), "/drivers/chromedriver");
  EXPECT_EQ(world.drivers.calls, 2);
  EXPECT_TRUE(world.env.driver_cache.is_driver_update_checked);
}

TEST(TaskRunner, AttachesWithTheSessionOptions) {
  FakeWorld world;
  make_happy(world);
  (void)main(world.env, "FILE", std::string("919876543210"), std::vector<std::string>{"/a"});
  EXPECT_EQ(world.sessions.opened, std::vector<std::string>{"/drivers/chromedriver"});
  EXPECT_EQ(world.sessions.last_options.page_load_strategy, "eager");
  EXPECT_EQ(world.sessions.last_options.browser_args,
            (std::vector<std::string>{"--no-sandbox", "--disable-setuid-sandbox"}));
  EXPECT_EQ(world.sessions.last_options.debugger_address, "127.0.0.1:13373");
  EXPECT_EQ(world.transcript.with("out: "), std::vector<std::string>{"success"});
}

TEST(TaskRunner, UnknownTaskOpensASessionAndSendsNothing) {
  FakeWorld world;
  EXPECT_EQ(main(world.env, "fax", std::string("919876543210"), std::vector<std::string>{}), Flow::go_on);
  EXPECT_EQ(world.sessions.opened.size(), 1u);
  EXPECT_TRUE(world.page.log.empty());
  EXPECT_TRUE(world.transcript.with("out: ").empty());
}

// A run that cannot reach the browser still tells the application the fate
// of every recipient of the call.
TEST(TaskRunner, FailureToProvisionOrAttachGivesEveryRecipientAnError) {
  struct Case {
    const char* task;
    PhoneArg phone;
    FileArg files;
    size_t errors;
    Flow flow;
  };
  RecipientMap map;
  map.fresh_list("911111111111");
  map.fresh_list("912222222222");
  const std::vector<Case> cases{
      {"text", std::vector<std::string>{"911111111111", "912222222222", "913333333333"},
       std::vector<std::string>{"a", "b", "c"}, 3, Flow::go_on},
      {"file", std::string("911111111111"), std::vector<std::string>{"/a"}, 1, Flow::stop},
      {"file_multiple", std::string("912222222222"), map, 2, Flow::go_on},
      {"mix", std::string("911111111111"), std::vector<std::string>{"/a"}, 1, Flow::go_on},
  };
  for (bool provisioning : {true, false}) {
    for (const Case& c : cases) {
      FakeWorld world;
      const std::string why = provisioning ? "No ChromeDriver matches Chrome 131" : "session not created\nfrom chrome not reachable";
      (provisioning ? world.drivers.failure : world.sessions.failure) = why;
      EXPECT_EQ(main(world.env, c.task, c.phone, c.files), c.flow) << c.task;
      std::vector<std::string> expected{"log: Error - " + why, "out: Error! " + why};
      expected.insert(expected.end(), c.errors, "out: error");
      std::vector<std::string> got;
      for (const auto& line : world.transcript.lines) {
        if (line.rfind("log: ", 0) == 0 || line.rfind("out: ", 0) == 0) got.push_back(line);
      }
      EXPECT_EQ(got, expected) << c.task;
      EXPECT_TRUE(world.page.log.empty());
    }
  }
}

TEST(SetFocus, RestoresThenActivatesTheFirstMatchingWindow) {
  FakeWorld world;
  world.desktop.titles = {"Inbox - Mail", "(3) WhatsApp - Google Chrome", "WhatsApp - Google Chrome"};
  set_focus(world.env);
  EXPECT_EQ(world.desktop.restored, std::vector<platform::WindowId>{1});
  EXPECT_EQ(world.desktop.activated, std::vector<platform::WindowId>{1});

  world.desktop.restore_works = false;
  set_focus(world.env);
  EXPECT_EQ(world.desktop.activated.size(), 1u);

  world.desktop.titles = {"WhatsApp - Mozilla Firefox"};
  EXPECT_THROW(set_focus(world.env), FocusError);
}

}  // namespace
}  // namespace tovikwap::testing

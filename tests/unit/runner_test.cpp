#include <gtest/gtest.h>

#include <functional>

#include "happy_page.h"
#include "sending/message_text.h"
#include "run/runner.h"

namespace tovikwap::testing {
namespace {

const std::string kNotRunning =
    "Error - The browser was not running (no process carries port=13373 and nothing listens on 127.0.0.1:13373): "
    "starting the login script TovikWap.cmd; nothing was sent to ";

// The marker is an exact, case-sensitive part of a command line.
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
    world.local_ports.answer = platform::PortAnswer::closed;
    EXPECT_EQ(before_browser_step(world.runner, {2}), c.found ? Flow::go_on : Flow::stop) << c.listing;
    EXPECT_EQ(world.launcher.started.size(), c.found ? 0u : 1u);
    // The hand-off prints nothing: the application sees the run end.
    EXPECT_TRUE(world.transcript.with("out: ").empty());
    EXPECT_EQ(world.transcript.with("log: "),
              c.found ? std::vector<std::string>{} : std::vector<std::string>{kNotRunning + "the 2 recipients of this job"});
  }
}

// One answer per state of the machine, at the job's first check and at every
// later one: something on the port goes on (whatever the listing says, as a
// listing can miss a browser that runs; a browser that hangs and a program
// that is no browser are deliver()'s to report); a process with the
// marker and nothing on the port is a browser that is starting, which the
// job's next session waits for; nothing at all hands over to the login
// script, once a browser that served the job and went away had a wait of
// its own to come back. No other check waits.
TEST(CheckProcess, TheSameMachineGivesTheSameAnswerAtEveryCheck) {
  using platform::PortAnswer;
  struct Case {
    const char* what;
    PortAnswer answer;
    std::string body;
    std::optional<std::string> listing;  // nullopt: the listing fails
    Flow flow;
    bool lists;
    bool starting;
    // At a later check, after a first one found the browser.
    std::chrono::seconds later_waits = 0s;
  };
  const std::string version = R"({"Browser":"Chrome/143.0.7499.40"})";
  const Case cases[] = {
      {"a browser", PortAnswer::answers, version, "explorer.exe\n", Flow::go_on, false, false},
      {"a hung browser", PortAnswer::silent, "", "", Flow::go_on, false, false},
      {"no browser on the port", PortAnswer::answers, "<html>", std::nullopt, Flow::go_on, false, false},
      {"a starting browser", PortAnswer::closed, "", "chrome --remote-debugging-port=13373\n", Flow::go_on, true,
       true},
      {"nothing", PortAnswer::closed, "", "explorer.exe\n", Flow::stop, true, false, 60s},
      {"nothing, and the listing failed", PortAnswer::closed, "", std::nullopt, Flow::stop, true, false, 60s},
  };
  for (const Case& c : cases) {
    for (const bool later : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (later ? ", later check" : ", first check"));
      FakeWorld world;
      if (later) {
        // A first check that found the browser, which then went.
        EXPECT_EQ(before_browser_step(world.runner, {3}), Flow::go_on);
        world.processes.calls = 0;
      }
      world.local_ports.answer = c.answer;
      world.local_ports.body = c.body;
      if (c.listing) world.processes.listing = *c.listing;
      else world.processes.failure = "WMI is not available";
      const auto before = world.clock.elapsed();
      EXPECT_EQ(before_browser_step(world.runner, {3, later ? 1u : 0u}), c.flow);
      EXPECT_EQ(world.processes.calls, c.lists ? 1 : 0);
      const auto waits = later ? c.later_waits : 0s;
      EXPECT_GE(world.clock.elapsed() - before, waits);
      EXPECT_LT(world.clock.elapsed() - before, waits + 1s);
      EXPECT_EQ(world.runner.watch.browser_starting, c.starting);
      EXPECT_EQ(world.launcher.started.size(), c.flow == Flow::stop ? 1u : 0u);
    }
  }
}

// The script of a job before this one has started the browser, which opens
// its port a few seconds later: this job's first session waits for it, says
// so once on standard error, and sends. One that never opens it is waited
// for once, and each call then reports it.
TEST(CheckProcess, WaitsForABrowserThatIsStartingOncePerJob) {
  {
    FakeWorld world;
    make_happy(world);
    world.local_ports.answer = platform::PortAnswer::closed;
    world.local_ports.on_get = [&world](FakeLocalPorts& ports) {
      if (world.clock.elapsed() >= 20s) ports.answer = platform::PortAnswer::answers;
    };
    EXPECT_EQ(before_browser_step(world.runner, {1}), Flow::go_on);
    EXPECT_LT(world.clock.elapsed(), 1s);
    (void)deliver_in_turn(world, TextJob{{{"911111111111", "hi"}}});
    EXPECT_GE(world.clock.elapsed(), 20s);
    EXPECT_EQ(world.transcript.with("out: "), std::vector<std::string>{"success"});
    EXPECT_EQ(world.transcript.with("err: ").size(), 1u);
    ASSERT_EQ(world.sessions.opened.size(), 1u);
    EXPECT_TRUE(world.launcher.started.empty());
  }
  FakeWorld world;
  make_happy(world);
  world.files.put_files({"/a"});
  world.local_ports.answer = platform::PortAnswer::closed;
  const std::string why = browser::Endpoint{browser::Endpoint::State::closed, ""}.refusal();
  std::vector<std::string> expected;
  for (std::uint64_t triple = 0; triple < 3; ++triple) {
    EXPECT_EQ(before_browser_step(world.runner, {3, triple}), Flow::go_on);
    deliver_in_turn(world, MixTriple{"911111111111", "/a", read_message("hi"), false});
    expected.insert(expected.end(), {"Error! " + why, "error"});
  }
  EXPECT_GE(world.clock.elapsed(), 60s);
  EXPECT_LT(world.clock.elapsed(), 61s);
  EXPECT_EQ(world.transcript.with("out: "), expected);
  EXPECT_EQ(world.transcript.with("err: ").size(), 1u);
  EXPECT_TRUE(world.launcher.started.empty());
  EXPECT_TRUE(world.sessions.opened.empty());
}

// The job's turn is taken before its first look at the browser and held
// through the hand-off: a second job cannot run the login script as well,
// nor find the browser half started.
TEST(CheckProcess, TheJobsTurnComesFirstAndCoversTheHandOff) {
  FakeWorld world;
  world.job_lock.transcript = &world.transcript;
  world.processes.listing = "";
  world.local_ports.answer = platform::PortAnswer::closed;
  EXPECT_EQ(before_browser_step(world.runner, {1}), Flow::stop);
  EXPECT_EQ(world.transcript.lines,
            (std::vector<std::string>{"lock taken", "port 13373", "process listing",
                                      "log: " + kNotRunning + "the 1 recipient of this job", "launch: TovikWap.cmd"}));
  EXPECT_TRUE(world.job_lock.held);
  finish_run(world.runner);
  EXPECT_EQ(world.transcript.lines.back(), "lock released");
}

// "Stopped running" only for a browser that answered earlier in the job.
TEST(CheckProcess, TheHandOffSaysStoppedOnlyOfABrowserThatRan) {
  FakeWorld world;
  world.local_ports.answer = platform::PortAnswer::closed;
  EXPECT_EQ(before_browser_step(world.runner, {3, 0}), Flow::go_on);  // a starting browser that never opened its port
  world.processes.listing = "";
  EXPECT_EQ(before_browser_step(world.runner, {3, 1}), Flow::stop);
  EXPECT_EQ(world.transcript.with("log: "), std::vector<std::string>{kNotRunning + "the last 2 of the 3 recipients of this job"});
}

// Where no user sees the job (a service, a task run whether the user is
// logged on or not, session 0, a disconnected or switched-away session, a
// locked screen), it ends before it touches the lock or the browser, with
// one report of cause and fix. What the system does not tell stops nothing.
TEST(CheckProcess, AJobNoUserSeesEndsBeforeSending) {
  using platform::SessionView;
  using Connection = SessionView::Connection;
  using Screen = SessionView::Screen;
  const auto seat = [](bool station_visible, bool services_session, Connection connection, Screen screen,
                       const char* state = "") {
    SessionView view;
    view.station_visible = station_visible;
    view.services_session = services_session;
    view.connection = connection;
    view.connection_state = state;
    view.screen = screen;
    return view;
  };
  struct Case {
    const char* what;
    SessionView seat;
    std::string cause;  // empty: the job goes on
    std::string fix;
  };
  const std::string unlock =
      "unlock it while jobs run, and keep the PC that runs them from locking (the screen saver's and the power "
      "settings' sign-in on resume, and Windows+L): a locked screen shows no window the program could bring "
      "forward for its clicks";
  const Case cases[] = {
      {"a service's window station", seat(false, true, Connection::unknown, Screen::unknown),
       "this process runs in a window station no user sees, as a service's, session 0's or a task's that runs "
       "whether the user is logged on or not",
       kDesktopSessionFix},
      {"session 0's own visible station", seat(true, true, Connection::active, Screen::unlocked),
       "this process runs in session 0, the services' session, which no user sees", kDesktopSessionFix},
      {"a disconnected session", seat(true, false, Connection::disconnected, Screen::unlocked),
       "this process's session is disconnected: a Remote Desktop session whose connection was closed, or a user "
       "switched away from, whose windows no screen shows",
       "connect to this session again (sign in to it through Remote Desktop, or switch back to this user) and keep "
       "it connected while jobs run: closing the Remote Desktop window disconnects it"},
      {"nobody signed in", seat(true, false, Connection::not_signed_in, Screen::unknown, "WTSListen"),
       "no user is signed in to this process's session (Windows calls its state WTSListen)", kDesktopSessionFix},
      {"a locked screen", seat(true, false, Connection::active, Screen::locked),
       "the screen of this process's session is locked", unlock},
      {"a system that tells nothing", seat(true, false, Connection::unknown, Screen::unknown), "", ""},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    world.desktop.seat = c.seat;
    world.processes.listing = "";
    world.local_ports.answer = platform::PortAnswer::closed;
    EXPECT_EQ(before_browser_step(world.runner, {3}), Flow::stop) << c.what;
    if (c.cause.empty()) {
      EXPECT_EQ(world.launcher.started.size(), 1u) << c.what;  // it went on to the browser
      continue;
    }
    const std::string why = "This job runs where no user sees it (" + c.cause +
                            "); nothing was sent to the 3 recipients of this job. Fix: " + c.fix;
    EXPECT_EQ(world.transcript.with("log: "), std::vector<std::string>{"Error - " + why}) << c.what;
    EXPECT_EQ(world.transcript.with("out: "), std::vector<std::string>{"Error! " + why}) << c.what;
    EXPECT_EQ(world.job_lock.looks + world.job_lock.tries, 0) << c.what;
    EXPECT_TRUE(world.local_ports.asked.empty()) << c.what;
    EXPECT_TRUE(world.launcher.started.empty()) << c.what;
  }
}

// Without its turn a job looks at nothing of the browser; each call reports
// why, recipient by recipient.
TEST(CheckProcess, AJobWithoutItsTurnTouchesNothing) {
  FakeWorld world;
  make_happy(world);
  world.job_lock.failure = "Access is denied. (error 5)";
  world.local_ports.answer = platform::PortAnswer::closed;
  EXPECT_EQ(before_browser_step(world.runner, {2}), Flow::go_on);
  EXPECT_EQ(before_browser_step(world.runner, {2}), Flow::go_on);
  EXPECT_TRUE(world.local_ports.asked.empty());
  EXPECT_EQ(world.processes.calls, 0);
  (void)deliver_in_turn(world, TextJob{{{"911111111111", "a"}, {"912222222222", "b"}}});
  const std::string why = "Cannot take the lock that gives one tovikwap job at a time the browser: Access is denied. (error 5)";
  EXPECT_EQ(world.transcript.with("out: "), (std::vector<std::string>{"Error! " + why, "error", "error"}));
  EXPECT_EQ(world.job_lock.tries, 1);
}

TEST(CheckProcess, HandOffRecordCountsTheJobsRecipients) {

  struct Case {
    JobProgress progress;
    std::string unsent;
  };
  for (const Case& c : std::initializer_list<Case>{{{std::nullopt}, "the recipients of this job"},
                                                   {{1}, "the 1 recipient of this job"},
                                                   {{3, 0}, "the 3 recipients of this job"}}) {
    FakeWorld world;
    world.processes.listing = "";
    world.local_ports.answer = platform::PortAnswer::closed;
    EXPECT_EQ(before_browser_step(world.runner, c.progress), Flow::stop);
    EXPECT_EQ(world.transcript.with("log: "), std::vector<std::string>{kNotRunning + c.unsent});
  }
}

TEST(CheckProcess, LoginScriptThatCannotStartIsReported) {
  FakeWorld world;
  world.processes.listing = "";
  world.local_ports.answer = platform::PortAnswer::closed;
  world.launcher.result = Status::failure("No such file or directory");
  EXPECT_EQ(before_browser_step(world.runner, {1}), Flow::stop);
  EXPECT_EQ(world.transcript.lines,
            (std::vector<std::string>{
                "port 13373", "process listing", "log: " + kNotRunning + "the 1 recipient of this job",
                "launch: TovikWap.cmd",
                "log: Error - Could not start the login script TovikWap.cmd: No such file or directory",
                "out: Error! Could not start the login script TovikWap.cmd: No such file or directory"}));
}

// A login script that had to run inside a job object that ends what is in
// it when it closes (WMI could not start it outside) is recorded with the
// cause and the launcher's fix: the browser it started ends with the caller.
TEST(CheckProcess, ALoginScriptKeptInAJobThatEndsTheBrowserIsRecorded) {
  FakeWorld world;
  world.processes.listing = "";
  world.local_ports.answer = platform::PortAnswer::closed;
  world.launcher.kept_in_job = "WMI could not start it outside (WMI's Win32_Process.Create answered 2 (access denied))";
  EXPECT_EQ(before_browser_step(world.runner, {1}), Flow::stop);
  const auto records = world.transcript.with("log: ");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1], "Error - The login script TovikWap.cmd ran inside the job object this program runs in, which "
                        "ends the processes in it when it closes, as WMI could not start it outside (WMI's "
                        "Win32_Process.Create answered 2 (access denied)): the browser it started ends when the "
                        "program that started this job ends. Fix: " +
                            std::string(kJobObjectFix));
  EXPECT_TRUE(world.transcript.with("out: ").empty());
}

// The driver manager is asked once per job: a failure is asked again at the
// next call, an answer is kept.
TEST(DriverProvisioning, AskedOnceAndNotKeptAfterAFailure) {
  FakeWorld world;
  make_happy(world);
  world.files.put_files({"/a"});
  world.drivers.failure = "no network";
  const MixTriple triple{"911111111111", "/a", read_message("hi"), false};
  deliver_in_turn(world, triple);
  EXPECT_EQ(world.transcript.with("out: "), (std::vector<std::string>{"Error! no network", "error"}));
  world.drivers.failure.reset();
  for (int call = 0; call < 3; ++call) deliver_in_turn(world, triple);
  EXPECT_EQ(world.drivers.calls, 2);
  EXPECT_EQ(world.sessions.opened, std::vector<std::string>(3, "/drivers/chromedriver"));
  EXPECT_EQ(world.transcript.with("out: "),
            (std::vector<std::string>{"Error! no network", "error", "success", "success", "success"}));
}

// A run that cannot reach the browser still tells the application the fate
// of every recipient of the call.
TEST(TaskRunner, FailureToProvisionOrAttachGivesEveryRecipientAnError) {
  struct Case {
    const char* task;
    Job job;
    size_t errors;
  };
  FileMultipleJob map;
  map.fresh_list("911111111111");
  map.fresh_list("912222222222");
  const std::vector<Case> cases{
      {"text", TextJob{{{"911111111111", "a"}, {"912222222222", "b"}, {"913333333333", "c"}}}, 3},
      {"file", FileJob{"911111111111", {"/a"}}, 1},
      {"file_multiple", map, 2},
      {"mix", MixTriple{"911111111111", "/a", read_message("hi"), false}, 1},
  };
  for (bool provisioning : {true, false}) {
    for (const Case& c : cases) {
      FakeWorld world;
      const std::string why = provisioning ? "No ChromeDriver matches Chrome 131" : "session not created\nfrom chrome not reachable";
      (provisioning ? world.drivers.failure : world.sessions.failure) = why;
      deliver_in_turn(world, c.job);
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

// What stops a call before any session: each reason is reported once, every
// recipient gets "error", and neither the driver nor the page is touched.
TEST(TaskRunner, CallThatMustNotUseTheBrowserReportsWhyAndSendsNothing) {
  struct Case {
    const char* name;
    std::function<void(FakeWorld&)> arrange;
    std::string why;
    bool asks_the_port;
  };
  const std::vector<Case> cases{
      {"lock error", [](FakeWorld& w) { w.job_lock.failure = "cannot open the lock Global\\TovikWap-13373: Access is denied. (error 5)"; },
       "Cannot take the lock that gives one tovikwap job at a time the browser: cannot open the lock "
       "Global\\TovikWap-13373: Access is denied. (error 5)",
       false},
      {"another user's browser", [](FakeWorld& w) { w.local_ports.owner = platform::PortOwner::other_user; },
       "The browser on 127.0.0.1:13373 belongs to another user of this machine; this job does not use it", true},
      {"nothing listening", [](FakeWorld& w) { w.local_ports.answer = platform::PortAnswer::closed; },
       browser::Endpoint{browser::Endpoint::State::closed, ""}.refusal(), true},
      {"silent browser", [](FakeWorld& w) { w.local_ports.answer = platform::PortAnswer::silent; },
       "Something listens on 127.0.0.1:13373 but gave no answer to /json/version within 3 seconds. Fix: wait until "
       "the browser answers again, or close it and run the login script TovikWap.cmd, which starts Chrome with "
       "--remote-debugging-port=13373 and the web client",
       true},
      // Ended at once, where ChromeDriver would try for a minute.
      {"no browser on the port", [](FakeWorld& w) { w.local_ports.body = "<html>a web server</html>"; },
       "What listens on 127.0.0.1:13373 is no browser's debugging port (/json/version answered something that is "
       "not JSON). Fix: free port 13373 of the program that holds it, then run the login script TovikWap.cmd, "
       "which starts Chrome with --remote-debugging-port=13373 and the web client",
       true},
      {"browser found hung earlier", [](FakeWorld& w) { w.runner.browser.stopped_answering = "The page stopped answering"; },
       "The browser stopped answering earlier in this job: The page stopped answering", false},
      {"holder stuck", [](FakeWorld& w) { w.job_lock.holder = platform::Holder{4242, 9}; },
       "Cannot take the lock that gives one tovikwap job at a time the browser: the tovikwap job that has the "
       "browser (process 4242) has printed nothing for 120 minutes, longer than any one recipient takes: this job "
       "stopped waiting for it",
       false},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    make_happy(world);
    c.arrange(world);
    deliver_in_turn(world, TextJob{{{"911111111111", "a"}, {"912222222222", "b"}}});
    EXPECT_EQ(world.transcript.with("log: "), std::vector<std::string>{"Error - " + c.why}) << c.name;
    EXPECT_EQ(world.transcript.with("out: "), (std::vector<std::string>{"Error! " + c.why, "error", "error"}))
        << c.name;
    EXPECT_EQ(world.drivers.calls, 0) << c.name;
    EXPECT_EQ(world.local_ports.asked.empty(), !c.asks_the_port) << c.name;
  }
}

// Chrome with the Developer Tools disallowed by policy answers on its port
// but refuses ChromeDriver's attach: the call names both policies and the
// fix, where ChromeDriver's own words would leave the cause to guess.
TEST(TaskRunner, ChromeRefusingTheAttachByPolicyIsNamed) {
  FakeWorld world;
  make_happy(world);
  world.sessions.failure =
      "session not created: cannot connect to chrome at 127.0.0.1:13373\nfrom unhandled inspector error: "
      "{\"code\":-32000,\"message\":\"Not allowed\"}";
  (void)deliver_in_turn(world, TextJob{{{"911111111111", "a"}, {"912222222222", "b"}}});
  const auto out = world.transcript.with("out: ");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].rfind("Error! Chrome refused ChromeDriver's attach (session not created", 0), 0u) << out[0];
  for (const char* named : {"DeveloperToolsAvailability set to 2", "DeveloperToolsAvailabilityBlocklist",
                            ". Fix: ", "RemoteDebuggingAllowed", "chrome://policy"}) {
    EXPECT_NE(out[0].find(named), std::string::npos) << named;
  }
  EXPECT_EQ(std::vector<std::string>(out.begin() + 1, out.end()), std::vector<std::string>(2, "error"));
  // Any other failure to attach is told as ChromeDriver gave it.
  EXPECT_EQ(attach_failure("session not created: Chrome failed to start").sentence(),
            "session not created: Chrome failed to start");
}

TEST(TaskRunner, UnknownOwnerOfTheListenerIsNoReasonToRefuse) {
  FakeWorld world;
  make_happy(world);
  world.local_ports.owner = platform::PortOwner::unknown;
  (void)deliver_in_turn(world, TextJob{{{"911111111111", "hi"}}});
  EXPECT_EQ(world.transcript.with("out: "), std::vector<std::string>{"success"});
}

// The browser's answer is asked for on every call, with a limit of seconds,
// not ChromeDriver's minute.
TEST(TaskRunner, AsksTheBrowserBeforeEachSessionWithAShortLimit) {
  FakeWorld world;
  make_happy(world);
  for (int call = 0; call < 2; ++call) {
    (void)deliver_in_turn(world, MixTriple{"911111111111", "/a", read_message("hi"), false});
  }
  EXPECT_EQ(world.local_ports.asked,
            (std::vector<std::string>{"owner 13373", "GET 13373/json/version", "GET 13373/json/list", "owner 13373",
                                      "GET 13373/json/version", "GET 13373/json/list"}));
  for (const auto limit : world.local_ports.limits) EXPECT_LE(limit, 5s);
  EXPECT_EQ(world.sessions.opened.size(), 2u);
}

// While another job has the browser this one waits, says so once on
// standard error, then goes on as usual; the lock is kept for the job's
// later calls, and each line it prints shows the jobs in line that it moves
// on.
TEST(TaskRunner, WaitsForTheJobLockSayingSoOnce) {
  FakeWorld world;
  make_happy(world);
  world.job_lock.holder = platform::Holder{4242, 0};
  world.job_lock.on_look = [&](FakeJobLock& lock) {
    if (world.clock.elapsed() >= 60s) lock.holder.reset();
  };
  std::optional<std::chrono::milliseconds> first_navigation;
  const auto open_chat = world.page.on_navigate;
  world.page.on_navigate = [&](const std::string& url) {
    if (!first_navigation) first_navigation = world.clock.elapsed();
    EXPECT_TRUE(world.job_lock.held);
    open_chat(url);
  };
  (void)deliver_in_turn(world, TextJob{{{"911111111111", "hi"}}});
  ASSERT_TRUE(first_navigation);
  EXPECT_GE(*first_navigation, 60s);
  EXPECT_LT(*first_navigation, 61s);
  EXPECT_EQ(world.transcript.with("out: "), std::vector<std::string>{"success"});
  EXPECT_EQ(world.job_lock.progress, 1u);
  (void)deliver_in_turn(world, TextJob{{{"912222222222", "hi"}}});
  EXPECT_EQ(world.job_lock.tries, 1);
  EXPECT_EQ(world.job_lock.progress, 2u);
  EXPECT_EQ(world.transcript.with("err: "),
            std::vector<std::string>{"This job waits for its turn at the browser, which the tovikwap job of process "
                                     "4242 has; no other job is ahead of this one in line."});
  EXPECT_TRUE(world.log_bytes.empty());
}

// A session attached through the debugging address drives whichever tab
// ChromeDriver lists first: each call drives, and shows, the web client's.
TEST(TaskRunner, EachCallDrivesTheWebClientsTab) {
  FakeWorld world;
  make_happy(world);
  world.files.put_files({"/a"});
  world.local_ports.tab_list = R"([{"type":"page","id":"tab-0","url":"https://example.com/"},)"
                              R"({"type":"page","id":"tab-1","url":"https://web.whatsapp.com/"}])";
  world.page.tabs = {"tab-0", "tab-1"};
  for (int call = 0; call < 3; ++call) {
    deliver_in_turn(world, MixTriple{"911111111111", "/a", read_message("hi"), false});
  }
  EXPECT_EQ(world.transcript.with("out: "), std::vector<std::string>(3, "success"));
  ASSERT_FALSE(world.page.switched.empty());
  EXPECT_EQ(world.page.switched, std::vector<std::string>(world.page.switched.size(), "tab-1"));
}

// With no tab of the web client, the first call opens one, in a new tab:
// the user's own tab is never navigated, and later calls find it.
TEST(TaskRunner, ACallWithoutAWebClientTabOpensOne) {
  FakeWorld world;
  make_happy(world);
  world.files.put_files({"/a"});
  world.local_ports.tab_list = R"([{"type":"page","id":"tab-0","url":"https://example.com/"}])";
  world.page.tabs = {"tab-0"};
  world.page.current_tab = "tab-0";
  const MixTriple triple{"911111111111", "/a", read_message("hi"), false};
  for (int call = 0; call < 3; ++call) deliver_in_turn(world, triple);
  EXPECT_EQ(world.transcript.with("out: "), std::vector<std::string>(3, "success"));
  EXPECT_EQ(std::count(world.local_ports.asked.begin(), world.local_ports.asked.end(),
                       "PUT 13373/json/new?https://web.whatsapp.com/"),
            1);
  EXPECT_EQ(world.page.tabs, (std::vector<std::string>{"tab-0", "tab-2"}));
  EXPECT_EQ(std::count(world.page.switched.begin(), world.page.switched.end(), "tab-0"), 0);

  FakeWorld unreadable;
  make_happy(unreadable);
  unreadable.local_ports.tab_list = "<html>";
  (void)deliver_in_turn(unreadable, TextJob{{{"911111111111", "a"}, {"912222222222", "b"}}});
  EXPECT_EQ(unreadable.transcript.with("out: "),
            (std::vector<std::string>{"Error! the browser's list of tabs is not a JSON list", "error", "error"}));
}

// The browser compiles every locator at the job's first page, before
// anything is sent: one that does not parse ends the job there, once, with
// the entry and the fix; a job whose locators compile is not asked again.
TEST(TaskRunner, ALocatorTheBrowserCannotCompileEndsTheJobBeforeItSends) {
  FakeWorld world;
  make_happy(world);
  world.files.put_files({"/a"});
  world.locator_set.override_file = "/opt/tovikwap/locators.json";
  world.locator_set.overridden = {"message_box"};
  world.locator_set.locators.message_box.expression = "//div[@title='Type a message'";
  world.page.uncompilable[world.locator_set.locators.message_box.expression] =
      "The string '//div[@title='Type a message'' is not a valid XPath expression.";
  world.page.uncompilable[world.loc().pending_icon.expression] = "Unexpected token";
  const MixTriple triple{"911111111111", "/a", read_message("hi"), false};
  for (int call = 0; call < 2; ++call) deliver_in_turn(world, triple);
  const std::string why =
      "The web client's locators cannot be used in this browser: the browser cannot compile pending_icon (xpath "
      "//span[@data-icon='msg-time']): Unexpected token; message_box (xpath //div[@title='Type a message'): The "
      "string '//div[@title='Type a message'' is not a valid XPath expression.; this job sends nothing. Fix: mend "
      "those entries of /opt/tovikwap/locators.json, or remove that file to use the built-in locators of build 1; "
      "the locators built into build 1 need a browser that compiles them: update Chrome";
  EXPECT_EQ(world.transcript.with("log: "), std::vector<std::string>{"Error - " + why});
  EXPECT_EQ(world.transcript.with("out: "), (std::vector<std::string>{"Error! " + why, "error", "error"}));
  EXPECT_TRUE(world.page.log.empty());

  FakeWorld compiling;
  make_happy(compiling);
  compiling.files.put_files({"/a"});
  for (int call = 0; call < 2; ++call) deliver_in_turn(compiling, triple);
  EXPECT_EQ(compiling.transcript.with("out: "), std::vector<std::string>(2, "success"));
  compiling.page.uncompilable[compiling.loc().chat_list.expression] = "compiled once per job: never asked again";
  deliver_in_turn(compiling, triple);
  EXPECT_EQ(compiling.transcript.with("out: ").back(), "success");
}

platform::PendingOutput out_line(const std::string& text, size_t written = 0) {
  return {platform::Stream::out, true, text, written};
}

// A caller that has taken everything ends the run at once. One that takes
// nothing for a second (it may read only once the process has ended) gets
// the rest from a keeper, which outlives the run; where none can start, the
// run waits for the caller itself. A caller that never reads gets the
// process's end after the limit, and errors.log keeps what it never took,
// of both streams and of the login script's output alike.
TEST(FinishRun, WhatTheCallerHasNotTakenGoesToAKeeperOrIsRecorded) {
  {
    FakeWorld world;
    finish_run(world.runner);
    EXPECT_EQ(world.console.pauses, std::vector<std::chrono::milliseconds>{1s});
    EXPECT_TRUE(world.output_keeper.kept.empty());
  }
  const std::vector<platform::PendingOutput> left{
      out_line("success", 3),
      {platform::Stream::err, true, "a note", 0},
      {platform::Stream::out, false, "TovikWap.cmd: started Chrome\r\nsecond line", 0},
      out_line("error")};
  {
    FakeWorld world;
    world.console.left = left;
    finish_run(world.runner);
    EXPECT_EQ(world.output_keeper.kept, std::vector<std::vector<platform::PendingOutput>>{left});
    EXPECT_TRUE(world.transcript.with("log: ").empty());
  }
  {
    FakeWorld world;
    world.console.left = left;
    world.console.takes_after = 10min;
    world.output_keeper.failure = "cannot start a keeper: Access is denied. (error 5)";
    finish_run(world.runner);
    EXPECT_EQ(world.console.pauses, (std::vector<std::chrono::milliseconds>{1s, 10min}));
    EXPECT_TRUE(world.transcript.with("log: ").empty());
  }
  FakeWorld world;
  world.console.left = left;
  world.output_keeper.failure = "cannot start a keeper: Access is denied. (error 5)";
  finish_run(world.runner);
  const std::string no_keeper =
      "Error - Standard output took nothing for 10 minutes (the caller does not read it) and no keeper could take "
      "the output over (cannot start a keeper: Access is denied. (error 5)), so these ";
  EXPECT_EQ(world.transcript.with("log: "),
            (std::vector<std::string>{
                no_keeper + "4 lines did not reach it:\nsuccess\nTovikWap.cmd: started Chrome\nsecond line\nerror",
                no_keeper + "1 lines of standard error, written after it, did not reach it:\na note"}));
}

// The keeper run takes what the run before it left and waits for the caller
// in its place; what the caller never takes is recorded as the run would.
TEST(FinishRun, TheKeeperHandsOverWhatItWasGiven) {
  FakeWorld world;
  world.output_keeper.handed = std::vector<platform::PendingOutput>{out_line("success"), out_line("error")};
  keep_output(world.env);
  EXPECT_EQ(world.transcript.with("out: "), (std::vector<std::string>{"success", "error"}));
  EXPECT_EQ(world.console.pauses, std::vector<std::chrono::milliseconds>{10min});
  EXPECT_EQ(world.transcript.with("log: "),
            std::vector<std::string>{"Error - Standard output took nothing for 10 minutes (the caller does not read "
                                     "it), so these 2 lines did not reach it:\nsuccess\nerror"});
  EXPECT_TRUE(world.output_keeper.kept.empty());

  FakeWorld nothing;
  keep_output(nothing.env);
  EXPECT_EQ(nothing.transcript.with("log: "),
            std::vector<std::string>{"Error - The output a run left to hand over could not be taken: nothing was "
                                     "handed over"});
}

}  // namespace
}  // namespace tovikwap::testing

/*
 * Drives the job-level calls checkProcess, deliver and finish_run against a FakeWorld whose
 * process listing, ports, job lock, drivers, sessions, page, clock and console are fakes. Tests
 * set fields on the fakes, make a call and compare what it returns, records and prints. The
 * transcript keeps lines in the order they happened, with "log: " before an error record and "out:
 * " before standard output; with() returns the lines of one kind without that prefix. A world
 * keeps its state between calls, so tests that call more than once check what a job remembers,
 * such as an earlier process listing or a driver path.
 */
#include <gtest/gtest.h>

#include <functional>

#include "happy_page.h"
#include "sending/message_text.h"
#include "session/session.h"

namespace tovikwap::testing {
namespace {

// Common start of the hand-off record. Tests append the phrase that counts the recipients, so a
// change of wording in checkProcess has to be matched here once.
const std::string kNotRunning =
    "Error - The browser was not running (no process carries port=13373 and nothing listens on 127.0.0.1:13373): "
    "starting the login script TovikWap.cmd; nothing was sent to ";

// The text looked for is "port=13373" anywhere in the listing. So "port=133730" counts as found
// although it is a longer number, while "Port=13373" and "port=1337" do not.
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
    // With the port closed, the listing alone decides: a found marker gives go_on, and a missed
    // one cannot be rescued by a port that answers.
    world.local_ports.answer = platform::PortAnswer::closed;
    EXPECT_EQ(checkProcess(world.runner, {2}), c.found ? Flow::go_on : Flow::stop) << c.listing;
    EXPECT_EQ(world.launcher.started.size(), c.found ? 0u : 1u);
    // The hand-off prints nothing: the application sees the run end.
    EXPECT_TRUE(world.transcript.with("out: ").empty());
    EXPECT_EQ(world.transcript.with("log: "),
              c.found ? std::vector<std::string>{} : std::vector<std::string>{kNotRunning + "the 2 recipients of this job"});
  }
}

// A listing can miss a browser that runs (it failed, or this process cannot
// see the browser's); only a debugging port where nothing listens means the
// browser is missing. A browser that listens but hangs is the task runner's
// to report, recipient by recipient.
TEST(CheckProcess, ABrowserOnThePortIsNotMissingWhateverTheListingSays) {
  using platform::PortAnswer;
  // "(fails)" is a signal inside this test: the loop body turns it into a failed listing. The
  // other two are listings that succeed but lack the marker.
  for (const char* listing : {"(fails)", "", "explorer.exe\n"}) {
    for (const PortAnswer answer : {PortAnswer::answers, PortAnswer::silent, PortAnswer::closed}) {
      FakeWorld world;
      world.processes.listing = listing;
      if (world.processes.listing == "(fails)") world.processes.failure = "WMI is not available";
      world.local_ports.answer = answer;
      // A silent port counts as a running browser, so of the three answers only closed starts the
      // login script.
      const bool missing = answer == PortAnswer::closed;
      EXPECT_EQ(checkProcess(world.runner, {1}), missing ? Flow::stop : Flow::go_on);
      EXPECT_EQ(world.launcher.started.size(), missing ? 1u : 0u);
    }
  }
}

// The listing costs seconds on Windows and may come back empty while the
// browser runs: a job asks it once, then relies on the port.
TEST(CheckProcess, LaterChecksOfAJobAskThePortOnly) {
  FakeWorld world;
  // The first of the ten checks is settled by the listing and asks no port; the other nine ask the
  // port and never list again. That gives the 1 and the 9 below.
  for (int group = 0; group < 10; ++group) EXPECT_EQ(checkProcess(world.runner, {10}), Flow::go_on);
  EXPECT_EQ(world.processes.calls, 1);
  EXPECT_EQ(world.local_ports.asked.size(), 9u);

  // An emptied listing must make no difference now: the count of listings stays at 1, and the
  // closed port alone stops the job.
  world.processes.listing = "";
  world.local_ports.answer = platform::PortAnswer::closed;
  // The progress is 5 recipients in all with 2 already handled, so the record speaks of the last 5
  // - 2 = 3. It also says the browser "stopped running", since an earlier check in this job had
  // found it.
  EXPECT_EQ(checkProcess(world.runner, {5, 2}), Flow::stop);
  EXPECT_EQ(world.processes.calls, 1);
  EXPECT_EQ(world.launcher.started, std::vector<std::string>{"TovikWap.cmd"});
  EXPECT_EQ(world.transcript.with("log: "),
            std::vector<std::string>{
                "Error - The browser stopped running during this job (nothing listens on 127.0.0.1:13373 any more): "
                "starting the login script TovikWap.cmd; nothing was sent to the last 3 of the 5 recipients of this job"});
  EXPECT_TRUE(world.transcript.with("out: ").empty());
}

TEST(CheckProcess, HandOffRecordCountsTheJobsRecipients) {
  struct Case {
    JobProgress progress;
    std::string unsent;
  };
  // An unknown total leaves the number out, a total of 1 takes the singular, and a progress of 0
  // out of 3 reads as the whole job, not as "the last 3 of the 3".
  for (const Case& c : std::initializer_list<Case>{{{std::nullopt}, "the recipients of this job"},
                                                   {{1}, "the 1 recipient of this job"},
                                                   {{3, 0}, "the 3 recipients of this job"}}) {
    FakeWorld world;
    world.processes.listing = "";
    world.local_ports.answer = platform::PortAnswer::closed;
    EXPECT_EQ(checkProcess(world.runner, c.progress), Flow::stop);
    EXPECT_EQ(world.transcript.with("log: "), std::vector<std::string>{kNotRunning + c.unsent});
  }
}

TEST(CheckProcess, LoginScriptThatCannotStartIsReported) {
  FakeWorld world;
  world.processes.listing = "";
  world.local_ports.answer = platform::PortAnswer::closed;
  world.launcher.result = platform::Status::failure("No such file or directory");
  EXPECT_EQ(checkProcess(world.runner, {1}), Flow::stop);
  // The whole transcript is compared because the order matters: listing, port, record, launch. The
  // hand-off is recorded before the launch is tried, so the record exists even when the script
  // fails to start. That failure is also printed, unlike a hand-off that works.
  EXPECT_EQ(world.transcript.lines,
            (std::vector<std::string>{
                "checkProcess", "port 13373", "log: " + kNotRunning + "the 1 recipient of this job",
                "launch: TovikWap.cmd",
                "log: Error - Could not start the login script TovikWap.cmd: No such file or directory",
                "out: Error! Could not start the login script TovikWap.cmd: No such file or directory"}));
}

// The driver manager is asked once per job: a failure is asked again at the
// next call, an answer is kept.
TEST(DriverProvisioning, AskedOnceAndNotKeptAfterAFailure) {
  FakeWorld world;
  make_happy(world);
  world.files.existing = {"/a"};
  world.drivers.failure = "no network";
  const MixTriple triple{"911111111111", "/a", read_message("hi"), false};
  // The failed call still returns go_on, so the job's next call gets its chance to ask for the
  // driver again.
  EXPECT_EQ(deliver(world.runner, triple), Flow::go_on);
  EXPECT_EQ(world.transcript.with("out: "), (std::vector<std::string>{"Error! no network", "error"}));
  world.drivers.failure.reset();
  for (int call = 0; call < 3; ++call) EXPECT_EQ(deliver(world.runner, triple), Flow::go_on);
  // One failed request plus one that succeeded; the second and third good calls reuse the path. A
  // session is still opened for each of those three calls, as the next check shows.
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
    // Expected count of "error" lines: one per recipient of the call, so the three text messages
    // give 3 and the file job, with its single number, gives 1.
    size_t errors;
    Flow flow;
  };
  // Both numbers have an entry but no file was added, so the 2 errors expected for this job count
  // recipients, not files.
  FileMultipleJob map;
  map.fresh_list("911111111111");
  map.fresh_list("912222222222");
  const std::vector<Case> cases{
      {"text", TextJob{{{"911111111111", "a"}, {"912222222222", "b"}, {"913333333333", "c"}}}, 3, Flow::go_on},
      {"file", FileJob{"911111111111", {"/a"}}, 1, Flow::stop},
      {"file_multiple", map, 2, Flow::go_on},
      {"mix", MixTriple{"911111111111", "/a", read_message("hi"), false}, 1, Flow::go_on},
  };
  for (bool provisioning : {true, false}) {
    for (const Case& c : cases) {
      FakeWorld world;
      // The second reason contains a line break on purpose: it must reach both the record and the
      // output whole, as part of one entry.
      const std::string why = provisioning ? "No ChromeDriver matches Chrome 131" : "session not created\nfrom chrome not reachable";
      (provisioning ? world.drivers.failure : world.sessions.failure) = why;
      EXPECT_EQ(deliver(world.runner, c.job), c.flow) << c.task;
      std::vector<std::string> expected{"log: Error - " + why, "out: Error! " + why};
      expected.insert(expected.end(), c.errors, "out: error");
      // Other transcript lines are dropped, but the order of records and output is kept: the
      // reason is recorded first, then printed, then the "error" lines follow.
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
    // Tells how far the call got. The lock and the memory of a hung browser are dealt with before
    // the port, so those cases must leave the port unasked.
    bool asks_the_port;
  };
  // The number of busy tries in the last case is 1 << 30, far beyond the roughly 36000 tries of
  // 0.1 s that fill an hour, so the wait must end by its own limit and not because the lock came
  // free.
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
      {"lock held too long", [](FakeWorld& w) { w.job_lock.busy_tries = 1 << 30; },
       "Another tovikwap job has kept the browser for over an hour", false},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    make_happy(world);
    c.arrange(world);
    EXPECT_EQ(deliver(world.runner, TextJob{{{"911111111111", "a"}, {"912222222222", "b"}}}), Flow::go_on)
        << c.name;
    // One record and one printed reason for the call, though it has two recipients; just the
    // "error" lines are repeated for them.
    EXPECT_EQ(world.transcript.with("log: "), std::vector<std::string>{"Error - " + c.why}) << c.name;
    EXPECT_EQ(world.transcript.with("out: "), (std::vector<std::string>{"Error! " + c.why, "error", "error"}))
        << c.name;
    EXPECT_EQ(world.drivers.calls, 0) << c.name;
    EXPECT_EQ(world.local_ports.asked.empty(), !c.asks_the_port) << c.name;
  }
}

TEST(TaskRunner, UnknownOwnerOfTheListenerIsNoReasonToRefuse) {
  FakeWorld world;
  make_happy(world);
  // Only a listener known to be another user's is refused. Treating unknown the same way would
  // stop jobs wherever the owner cannot be found out.
  world.local_ports.owner = platform::PortOwner::unknown;
  (void)deliver(world.runner, TextJob{{{"911111111111", "hi"}}});
  EXPECT_EQ(world.transcript.with("out: "), std::vector<std::string>{"success"});
}

// The browser's answer is asked for on every call, with a limit of seconds,
// not ChromeDriver's minute.
TEST(TaskRunner, AsksTheBrowserBeforeEachSessionWithAShortLimit) {
  FakeWorld world;
  make_happy(world);
  for (int call = 0; call < 2; ++call) {
    (void)deliver(world.runner, MixTriple{"911111111111", "/a", read_message("hi"), false});
  }
  // Two calls give two identical pairs: the owner of the port is looked up first, then the version
  // is fetched. Nothing is carried over from the first call, since the browser may hang or change
  // between calls.
  EXPECT_EQ(world.local_ports.asked, (std::vector<std::string>{"owner 13373", "GET 13373/json/version", "owner 13373",
                                                               "GET 13373/json/version"}));
  for (const auto limit : world.local_ports.limits) EXPECT_LE(limit, 5s);
  EXPECT_EQ(world.sessions.opened.size(), 2u);
}

// While another job has the browser this one waits without a word, then
// goes on as usual; the lock is kept for the job's later calls.
TEST(TaskRunner, WaitsSilentlyForTheJobLock) {
  FakeWorld world;
  make_happy(world);
  // At 0.1 s of fake time per try, 600 refused tries take 60 s, which is why the first navigation
  // is expected between 60 s and 61 s.
  world.job_lock.busy_tries = 600;
  std::optional<std::chrono::milliseconds> first_navigation;
  // The handler already in place is saved and called from the new one, because replacing it
  // outright would lose what the page does on navigation.
  const auto open_chat = world.page.on_navigate;
  world.page.on_navigate = [&](const std::string& url) {
    // Only the first navigation is timed; later ones would include the time spent sending.
    if (!first_navigation) first_navigation = world.clock.elapsed();
    EXPECT_TRUE(world.job_lock.held);
    open_chat(url);
  };
  (void)deliver(world.runner, TextJob{{{"911111111111", "hi"}}});
  ASSERT_TRUE(first_navigation);
  EXPECT_GE(*first_navigation, 60s);
  EXPECT_LT(*first_navigation, 61s);
  EXPECT_EQ(world.transcript.with("out: "), std::vector<std::string>{"success"});
  EXPECT_TRUE(world.transcript.with("err: ").empty());
  EXPECT_TRUE(world.log_bytes.empty());
}

// A caller that stopped reading gets the process's end after the limit;
// errors.log keeps what it never took.
TEST(FinishRun, LinesTheCallerNeverTookAreRecorded) {
  FakeWorld world;
  // With nothing left unread the call must leave no trace. It still passes its limit to the
  // console, so two limits of 10 minutes are expected after the second call.
  finish_run(world.env);
  EXPECT_TRUE(world.transcript.lines.empty());
  world.console.left = {"success", "error"};
  finish_run(world.env);
  EXPECT_EQ(world.console.stall_limits, std::vector<std::chrono::milliseconds>(2, std::chrono::minutes(10)));
  EXPECT_EQ(world.transcript.with("log: "),
            std::vector<std::string>{"Error - Standard output took nothing for 10 minutes (the caller does not read "
                                     "it), so these 2 lines did not reach it:\nsuccess\nerror"});
}

}  // namespace
}  // namespace tovikwap::testing

/*
 * Plays whole command lines through `start` on a faked machine and compares what the program did
 * with what the arguments should cause. `run_cli` serves the table of modes: it sets up a machine
 * where a job would succeed, takes the browser away if the case asks for it, and reduces the
 * world's transcript to the events that the arguments decide. `make_happy` has to come before such
 * changes, because they spoil the state it sets up. The later tests look at the fakes directly for
 * what that event list does not show, such as time passed or the place in the line for the
 * browser. The last one tests `is_absolute_path` alone.
 */
#include <gtest/gtest.h>

#include "cli/cli.h"
#include "happy_page.h"
#include "product_version.h"

namespace tovikwap::testing {
namespace {

struct CliCase {
  const char* name;
  std::vector<std::string> args;  // after the program's name
  std::vector<std::string> expected;
  bool browser_runs = true;
};

// gtest finds this function by its name and argument type and prints the case's name; otherwise a
// failure would show the raw bytes of the struct.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

// Windows paths that are put into the fake file system, so the tests do not depend on the files of
// the machine they run on.
const char* const kA = "C:\\data\\a.pdf";
const char* const kB = "C:\\data\\b.png";
const char* const kDir = "C:\\data";

// The events of a run that the command line decides: browser checks, the
// login hand-off, records, console lines, sessions and chats opened.
std::vector<std::string> run_cli(const CliCase& c) {
  FakeWorld world;
  make_happy(world);
  world.files.put_files({kA, kB});  // kDir names a folder, no regular file
  if (!c.browser_runs) {
    // Both signs of a browser have to go: with the port marker left in the listing, a closed port
    // would mean a browser that is starting, and the job would wait for it.
    world.processes.listing = "explorer.exe\n";
    world.local_ports.answer = platform::PortAnswer::closed;
  }
  // The program's name takes place 0, and the numbers in the messages count from it: after text, 1
  // and 9876543210, the missing text is argument 4.
  std::vector<std::string> args{"tovikwap"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  (void)start(world.runner, args);
  // The two inputs are told apart only to cut off their prefixes. Both become `files`, so the
  // event list does not show which input took the paths.
  const std::string file_keys = "page: keys " + world.loc().file_input.expression + " ";
  const std::string image_keys = "page: keys " + world.loc().image_file_input.expression + " ";
  std::vector<std::string> events;
  for (const auto& line : world.transcript.lines) {
    if (line.rfind("page: navigate ", 0) == 0) {
      // Skips the six characters of `phone=`: an address that ends in `phone=919876543210&text=a`
      // becomes `open 919876543210&text=a`.
      events.push_back("open " + line.substr(line.find("phone=") + 6));
    } else if (line.rfind(file_keys, 0) == 0) {
      // Several paths for one input arrive joined by line breaks. A single path that holds a line
      // break between `kA` and `kB` would look just like two files, and the table wants it
      // refused.
      events.push_back("files " + line.substr(file_keys.size()));
    } else if (line.rfind(image_keys, 0) == 0) {
      events.push_back("files " + line.substr(image_keys.size()));
    } else if (line.rfind("page: ", 0) != 0) {
      // Other steps on the page are left out, since the table is about the command line; lines
      // such as `port 13373` or those of the log and the console pass unchanged.
      events.push_back(line);
    }
  }
  EXPECT_TRUE(world.dialogs.shown.empty());
  return events;
}

class CommandLine : public ::testing::TestWithParam<CliCase> {};

TEST_P(CommandLine, ReportsChecksAndSendsInOrder) { EXPECT_EQ(run_cli(GetParam()), GetParam().expected); }

const std::string kTextCount = "Please provide correct number of text messages!";
const std::string kFileCount = "Please provide correct number of files!";
const std::string kNumber = "Please provide valid phone number!";

// A reported error leaves two lines, first the record and then the console line, which differ only
// in `Error - ` and `Error! `.
std::vector<std::string> report(const std::string& text) { return {"log: Error - " + text, "out: Error! " + text}; }

// Lets a row mix plain events with the pairs that `report` makes; each part is a list of its own,
// hence the inner braces in the rows.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Stops before the recipients, which each row adds. A `text` job, whose count is not checked by
// then, gives `the recipients of this job`; a `file` job gives `the 1 recipient`, and three groups
// with one number repeated give `the 2 recipients`.
const std::string kHandOff =
    "log: Error - The browser was not running (no process carries port=13373 and nothing listens on "
    "127.0.0.1:13373): starting the login script TovikWap.cmd; nothing was sent to ";

// Not made with `report`, because the two wordings differ: the record says given, the console says
// found.
const std::vector<std::string> kWrongPath = {"log: Error - Wrong filepath given!", "out: Error! Wrong filepath found!"};

// The rows fix the order of the checks. `text` looks for the browser before it judges its count;
// `file` judges its arguments first. `file_multiple` asks for the port after each group and again
// before the session: four times for three groups. Both `text` and `file_multiple` send nothing if
// a later argument is wrong, while `mix` sends one triple before it judges the next. A number
// repeated in `file_multiple` keeps its first place but takes its later files. The huge count does
// not fit in 64 bits, yet passes as a number, and the job ends at the missing argument 5.
INSTANTIATE_TEST_SUITE_P(
    Modes, CommandLine,
    ::testing::Values(
        CliCase{"UnknownModeHasNoRecord", {"sms", "1", "9876543210", "hi"},
                {"out: Error! First argument should be text/file/mix/file_multiple !"}},
        CliCase{"TextTwoPairsInAnyCase", {"TeXt", "02", "9876543210", "Hello%0aWorld", "0123456789", ""},
                concat({{"port 13373", "port 13373", "session /drivers/chromedriver", "open 919876543210&text=Hello%0aWorld",
                         "out: success"},
                        report("The text for 0123456789 is empty: nothing was sent"),
                        {"out: error"}})},
        CliCase{"TextChecksBrowserBeforeCount", {"text", "x", "9876543210", "hi"},
                {"port 13373", "process listing", kHandOff + "the recipients of this job", "launch: TovikWap.cmd"}, false},
        CliCase{"TextCountZero", {"text", "00", "9876543210", "hi"}, concat({{"port 13373"}, report(kTextCount)})},
        CliCase{"TextCountSigned", {"text", "+1", "9876543210", "hi"}, concat({{"port 13373"}, report(kTextCount)})},
        CliCase{"TextCountWithSpace", {"text", "1 ", "9876543210", "hi"},
                concat({{"port 13373"}, report(kTextCount)})},
        CliCase{"TextSecondNumberBadSendsNothing", {"text", "2", "9876543210", "a", "987654321", "b"},
                concat({{"port 13373"}, report(kNumber)})},
        CliCase{"TextMissingText", {"text", "1", "9876543210"},
                concat({{"port 13373"}, report("Argument 4 is missing: a text message was expected!")})},
        CliCase{"TextHugeCountRunsOutOfArguments", {"text", "184467440737095516170", "9876543210", "a"},
                concat({{"port 13373"}, report("Argument 5 is missing: a phone number was expected!")})},
        CliCase{"TextExtraArgumentsIgnored", {"text", "1", "9876543210", "a", "junk", "more"},
                {"port 13373", "port 13373", "session /drivers/chromedriver", "open 919876543210&text=a", "out: success"}},
        CliCase{"FileTwoFiles", {"FILE", "2", "9876543210", kA, kB},
                {"port 13373", "port 13373", "session /drivers/chromedriver", "open 919876543210",
                 std::string("files ") + kA + "\n" + kB, "out: success"}},
        CliCase{"FileTooFewPathsRepeatsCountAsTyped", {"file", "007", "9876543210", kA},
                {"log: Error - Please provide full path for 007 file(s)!",
                 "out: Error! Please provide full path for 007 file(s)!"}},
        CliCase{"FilePathCheckedBeforeNumber", {"file", "1", "98765", "data/a.pdf"}, kWrongPath},
        CliCase{"FileBadNumberDoesNotCheckBrowser", {"file", "1", "98765432100", kA}, report(kNumber), false},
        CliCase{"FileDirectoryRefused", {"file", "1", "9876543210", kDir}, kWrongPath},
        CliCase{"FilePathWithLineBreakRefused", {"file", "1", "9876543210", std::string(kA) + "\n" + kB}, kWrongPath},
        CliCase{"MixPathWithCarriageReturnRefused", {"mix", "1", "9876543210", "hi", std::string(kA) + "\r"},
                kWrongPath},
        CliCase{"FileCountLetters", {"file", "two", "9876543210", kA}, report(kFileCount)},
        CliCase{"FileNoBrowserHandsOver", {"file", "1", "9876543210", kA},
                {"port 13373", "process listing", kHandOff + "the 1 recipient of this job", "launch: TovikWap.cmd"}, false},
        CliCase{"FileMultipleRepeatedNumberKeepsPlaceTakesLaterFiles",
                {"file_multiple", "3", "1111111111", "1", kA, "2222222222", "0", "1111111111", "1", kB},
                concat({{"port 13373", "port 13373", "port 13373", "port 13373", "session /drivers/chromedriver",
                         "open 911111111111", std::string("files ") + kB, "out: success"},
                        report("No file was given for 912222222222: nothing was sent"),
                        {"out: error"}})},
        // The hand-off counts recipients as the outcome lines would: a number
        // given again is one.
        CliCase{"FileMultipleHandOffCountsDistinctNumbers",
                {"file_multiple", "3", "1111111111", "0", "2222222222", "0", "1111111111", "0"},
                {"port 13373", "process listing", kHandOff + "the 2 recipients of this job", "launch: TovikWap.cmd"},
                false},
        CliCase{"FileMultipleSecondGroupBadPath",
                {"file_multiple", "2", "1111111111", "1", kA, "2222222222", "1", "relative.pdf"},
                concat({{"port 13373"}, kWrongPath})},
        CliCase{"FileMultipleNegativeFileCount", {"file_multiple", "1", "1111111111", "-1", kA},
                report("Please provide a valid file count at argument 4!")},
        CliCase{"FileMultipleMissingFileCount", {"file_multiple", "2", "1111111111", "0", "2222222222"},
                concat({{"port 13373"}, report("Argument 6 is missing: a file count was expected!")})},
        CliCase{"FileMultipleMissingPath", {"file_multiple", "1", "1111111111", "2", kA},
                report("Argument 6 is missing: a file path was expected!")},
        CliCase{"MixSendsFirstThenReportsSecondPath",
                {"mix", "2", "9876543210", "Hi%0athere", kA, "0123456789", "x", "/missing.pdf"},
                concat({{"port 13373", "port 13373", "session /drivers/chromedriver", "open 919876543210", std::string("files ") + kA,
                         "out: success"},
                        kWrongPath})},
        CliCase{"MixCombinedInCapitalsChecksEachTriple",
                {"MIX_COMBINED", "2", "9876543210", "cap", kA, "0123456789", "", kB},
                {"port 13373", "port 13373", "session /drivers/chromedriver", "open 919876543210", std::string("files ") + kA,
                 "out: success", "port 13373", "port 13373", "session /drivers/chromedriver", "open 910123456789",
                 std::string("files ") + kB, "out: success"}},
        CliCase{"MixMissingPathOfSecondTriple", {"mix", "2", "9876543210", "m", kA, "0123456789", "m"},
                concat({{"port 13373", "port 13373", "session /drivers/chromedriver", "open 919876543210", std::string("files ") + kA,
                         "out: success"},
                        report("Argument 8 is missing: a file path was expected!")})},
        CliCase{"MixBadNumberWithPlus", {"mix", "1", "+919876543", "m", kA}, report(kNumber)}),
    [](const ::testing::TestParamInfo<CliCase>& info) { return std::string(info.param.name); });

// Two arguments after the program's name are one too few. The empty transcript shows that the
// refusal leaves neither a record nor a console line, and the count of calls that no process
// listing was asked for.
TEST(CommandLineDialog, FewerThanThreeArgumentsShowsOnlyTheDialog) {
  FakeWorld world;
  (void)start(world.runner, {"tovikwap", "text", "1"});
  EXPECT_EQ(world.dialogs.shown, std::vector<std::string>{"Tovik Whatsapp: Unauthorised User!"});
  EXPECT_TRUE(world.transcript.lines.empty());
  EXPECT_EQ(world.processes.calls, 0);
}

// --version has too few arguments for a job: it is answered before the dialog,
// with the build the program was made as, and touches nothing else.
TEST(CommandLineVersion, PrintsProductVersionAndBuild) {
  for (int build : {1, 2}) {
    FakeWorld world(build);
    (void)start(world.runner, {"tovikwap", "--version"});
    // `TOVIKWAP_VERSION` must be a string literal: the compiler joins it with its neighbours
    // before `+` adds the build number.
    EXPECT_EQ(world.transcript.lines,
              std::vector<std::string>{"out: tovikwap " TOVIKWAP_VERSION " (build " + std::to_string(build) + ")"});
    EXPECT_TRUE(world.dialogs.shown.empty());
    EXPECT_EQ(world.processes.calls, 0);
  }
}

// A locators.json beside the program that cannot be used stops every job
// before anything is looked at: a locator of the wrong name or strategy
// would find nothing, or the wrong control.
TEST(CommandLineLocators, AnUnusableOverrideFileStopsTheJob) {
  FakeWorld world;
  make_happy(world);
  world.locator_set.problem = Status::failure(
      "/opt/tovikwap/locators.json: every_build.send: the program "
      "uses no locator of that name");
  (void)start(world.runner, {"tovikwap", "text", "1", "9876543210", "hi"});
  const std::string why =
      "Cannot use the locators.json beside the program: /opt/tovikwap/locators.json: every_build.send: the program "
      "uses no locator of that name; nothing was sent";
  // The whole transcript is compared, so even the `port 13373` that a `text` job begins with would
  // fail the test: the locators are judged before the browser.
  EXPECT_EQ(world.transcript.lines, (std::vector<std::string>{"log: Error - " + why, "out: Error! " + why}));
  EXPECT_TRUE(world.page.log.empty());
}

// A job joins the line for the browser before it reads anything, so that a
// job started later never goes first; the words that are no job, and the
// dialog, stand in no line.
TEST(CommandLineTurn, AJobJoinsTheLineAtItsStart) {
  struct Case {
    std::vector<std::string> args;
    bool joins;
  };
  // An unknown mode and an unreadable count still join, since neither has been judged by then.
  for (const Case& c : std::initializer_list<Case>{{{"tovikwap", "text", "x", "9876543210", "hi"}, true},
                                                   {{"tovikwap", "sms", "1", "9876543210"}, true},
                                                   {{"tovikwap", "check"}, false},
                                                   {{"tovikwap", "--version"}, false},
                                                   {{"tovikwap", "text", "1"}, false}}) {
    FakeWorld world;
    make_happy(world);
    world.processes.listing = "";
    (void)start(world.runner, c.args);
    EXPECT_EQ(world.job_lock.joined, c.joins) << ::testing::PrintToString(c.args);
  }
}

// The job's command line is told wrong at once while a browser starts: the
// wait for its port comes only before the job's first session.
TEST(CommandLineTurn, ArgumentErrorsComeBeforeTheWaitForAStartingBrowser) {
  // The second job is right up to its second group, whose number 1234 is too short; that has to be
  // noticed before the wait as well.
  for (const std::vector<std::string>& args : std::initializer_list<std::vector<std::string>>{
           {"tovikwap", "text", "1", "98765", "hi"},
           {"tovikwap", "file_multiple", "2", "9876543210", "1", kA, "1234", "0"}}) {
    FakeWorld world;
    make_happy(world);
    world.files.put_files({kA});
    // Only the port closes. The happy world's listing still carries the marker, and the two
    // together mean a browser that is starting.
    world.local_ports.answer = platform::PortAnswer::closed;
    (void)start(world.runner, args);
    EXPECT_EQ(world.transcript.with("out: "), std::vector<std::string>{"Error! " + kNumber});
    // Time here is the fake clock's: a job that waited for the port before judging the number
    // would have moved it by up to 60 seconds.
    EXPECT_LT(world.clock.elapsed(), 1s) << args[1];
    EXPECT_TRUE(world.transcript.with("err: ").empty());
  }
  // A job whose command line is right waits for the browser, and says so.
  FakeWorld world;
  make_happy(world);
  world.local_ports.answer = platform::PortAnswer::closed;
  // The port begins to answer once the clock has reached 5 seconds, so `success` is open only to a
  // job that waits and asks again.
  world.local_ports.on_get = [&world](FakeLocalPorts& ports) {
    if (world.clock.elapsed() >= 5s) ports.answer = platform::PortAnswer::answers;
  };
  (void)start(world.runner, {"tovikwap", "text", "1", "9876543210", "hi"});
  EXPECT_EQ(world.transcript.with("out: "), std::vector<std::string>{"success"});
  // Exactly one message for the whole wait, however often the port is asked, and on `err: `, which
  // leaves `out: ` to the outcome.
  EXPECT_EQ(world.transcript.with("err: "),
            std::vector<std::string>{"This job waits up to 60 seconds for the browser that is starting to open "
                                     "127.0.0.1:13373 (a process carries port=13373, and nothing listens there yet)."});
}

TEST(CommandLineMix, BrowserGoneBeforeSecondTripleHandsOver) {
  FakeWorld world;
  make_happy(world);
  world.files.put_files({kA});
  // The hook runs at the click that sends the first triple. That recipient still ends in
  // `success`; the look before the second triple is what finds both port and process gone.
  world.page.on_click[world.loc().footer_send_button.expression] = [&world] {
    world.local_ports.answer = platform::PortAnswer::closed;
    world.processes.listing = "explorer.exe\n";
  };
  (void)start(world.runner, {"tovikwap", "mix", "2", "9876543210", "m", kA, "0123456789", "m", kA});
  EXPECT_EQ(world.transcript.with("out: "), std::vector<std::string>{"success"});
  EXPECT_EQ(world.launcher.started, std::vector<std::string>{"TovikWap.cmd"});
  EXPECT_EQ(world.transcript.with("log: "),
            std::vector<std::string>{"Error - The browser stopped running during this job (nothing listens on "
                                     "127.0.0.1:13373 any more): starting the login script TovikWap.cmd; nothing "
                                     "was sent to the last 1 of the 2 recipients of this job"});
  // A single driver look-up means that the second triple never came as far as choosing a
  // ChromeDriver.
  EXPECT_EQ(world.drivers.calls, 1);
  // It might have been on its way back.
  EXPECT_GE(world.clock.elapsed(), 60s);
}

// A browser restarted between two triples (by the user, or an update) is
// waited for, and the job goes on.
TEST(CommandLineMix, BrowserBackBeforeSecondTripleGoesOn) {
  FakeWorld world;
  make_happy(world);
  world.files.put_files({kA});
  world.page.on_click[world.loc().footer_send_button.expression] = [&world] {
    world.local_ports.answer = platform::PortAnswer::closed;
    world.processes.listing = "explorer.exe\n";
    // Taken at the click, not at the start of the job: if the clock shows 12 seconds then, the
    // port answers again from 17.
    const auto back = world.clock.elapsed() + 5s;
    world.local_ports.on_get = [&world, back](FakeLocalPorts& ports) {
      if (world.clock.elapsed() >= back) ports.answer = platform::PortAnswer::answers;
    };
  };
  (void)start(world.runner, {"tovikwap", "mix", "2", "9876543210", "m", kA, "0123456789", "m", kA});
  EXPECT_EQ(world.transcript.with("out: "), (std::vector<std::string>{"success", "success"}));
  EXPECT_TRUE(world.launcher.started.empty());
}

// The senders get each path in the system's full form, and the check looks
// at that form: the file checked is the file sent.
TEST(CommandLinePaths, SendersGetThePathsFullForm) {
  const std::string typed = "C:/data/x/../a.pdf";
  const std::vector<std::vector<std::string>> jobs{{"file", "1", "9876543210", typed},
                                                   {"file_multiple", "1", "9876543210", "1", typed},
                                                   {"mix", "1", "9876543210", "m", typed},
                                                   {"mix_combined", "1", "9876543210", "m", typed}};
  for (const auto& job : jobs) {
    for (const bool full_form_exists : {true, false}) {
      SCOPED_TRACE(job[0] + (full_form_exists ? "" : ", full form missing"));
      FakeWorld world;
      make_happy(world);
      world.files.full_forms = {{typed, kA}};
      // Just one of the two forms exists, which tells which one is checked: with only the typed
      // path in place, the job must still refuse it.
      world.files.put_files({full_form_exists ? kA : typed});
      std::vector<std::string> args{"tovikwap"};
      args.insert(args.end(), job.begin(), job.end());
      (void)start(world.runner, args);
      // Collects what was typed into either input, without the prefix, so the result does not
      // depend on which of the two the sender chose.
      std::vector<std::string> typed_paths;
      for (const auto& entry : world.page.log) {
        for (const auto* input : {&world.loc().file_input, &world.loc().image_file_input}) {
          const std::string keys = "keys " + input->expression + " ";
          if (entry.rfind(keys, 0) == 0) typed_paths.push_back(entry.substr(keys.size()));
        }
      }
      if (full_form_exists) {
        EXPECT_EQ(typed_paths, std::vector<std::string>{kA});
      } else {
        EXPECT_TRUE(typed_paths.empty());
        EXPECT_EQ(world.transcript.with("out: "), std::vector<std::string>{"Error! Wrong filepath found!"});
      }
    }
  }
}

// A path the browser cannot open refuses its own recipient, with the
// reason, at that recipient's turn; the others go on.
TEST(CommandLinePaths, APathTheBrowserCannotOpenRefusesItsOwnRecipient) {
  // `kB` is short itself. The fake gives this reason for it, and the test follows the text
  // unchanged into the record and the console line.
  const std::string why = "the path has 300 characters; Chrome on Windows opens no file whose path has more than 259";
  const std::string line = std::string("Cannot send ") + kB + ": " + why + "; nothing was sent";
  struct Case {
    std::vector<std::string> job;
    std::vector<std::string> outcomes;
  };
  // A refused recipient has two console lines, the reason and then `error`, but only one record.
  // In the second job 2222222222 also has the good `kA`; one bad path is still enough for `error`,
  // while the recipients before and after it get `success`.
  for (const Case& c : std::initializer_list<Case>{
           {{"file", "2", "9876543210", kA, kB}, {"Error! " + line, "error"}},
           {{"file_multiple", "3", "1111111111", "1", kA, "2222222222", "2", kA, kB, "3333333333", "1", kA},
            {"success", "Error! " + line, "error", "success"}},
           {{"mix", "3", "1111111111", "m", kA, "2222222222", "m", kB, "3333333333", "m", kA},
            {"success", "Error! " + line, "error", "success"}}}) {
    SCOPED_TRACE(c.job[0]);
    FakeWorld world;
    make_happy(world);
    world.files.put_files({kA, kB});
    world.files.beyond_browser = {{kB, why}};
    std::vector<std::string> args{"tovikwap"};
    args.insert(args.end(), c.job.begin(), c.job.end());
    (void)start(world.runner, args);
    EXPECT_EQ(world.transcript.with("out: "), c.outcomes);
    EXPECT_EQ(world.transcript.with("log: "), std::vector<std::string>{"Error - " + line});
    for (const auto& entry : world.page.log) EXPECT_EQ(entry.find(kB), std::string::npos) << entry;
  }
}

TEST(AbsolutePath, FollowsWindowsRules) {
  struct Case {
    const char* path;
    bool absolute;
  };
  // A drive letter needs a separator after it, so `C:docs\a.pdf` is not absolute, while a single
  // leading separator of either kind is enough. Two of them start a network path, which must name
  // something below the share: `\\server\share` alone does not count.
  for (const Case& c : std::initializer_list<Case>{{"C:\\docs\\a.pdf", true},
                                                   {"c:/docs/a.pdf", true},
                                                   {"\\docs\\a.pdf", true},
                                                   {"/home/u/a.pdf", true},
                                                   {"\\\\server\\share\\a.pdf", true},
                                                   {"//server/share/a.pdf", true},
                                                   {"\\\\server\\share", false},
                                                   {"C:docs\\a.pdf", false},
                                                   {"docs\\a.pdf", false},
                                                   {"", false},
                                                   {"C:", false}}) {
    EXPECT_EQ(is_absolute_path(c.path), c.absolute) << c.path;
  }
}

}  // namespace
}  // namespace tovikwap::testing

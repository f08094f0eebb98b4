/*
 * Drives the sending routines for text, file, file_multiple, mix and mix_combined jobs against a
 * scripted web client and checks what each recipient's turn reports and does to the page. A test
 * builds a FakeWorld, lets happy() install the working page, then stages a change on top of it, so
 * happy() has to come before the stage. The run_* helpers build a job, run() hands it to the
 * matching send overload, and the outcome is read back from the transcript, the page's action log
 * and the world's clock. Reports are compared line by line in the order written, so wording,
 * spacing and the interleaving of the two channels all count.
 */
#include <gtest/gtest.h>

#include "happy_page.h"
#include "sending/message_text.h"
#include "sending/send.h"

namespace tovikwap::testing {
namespace {

// Some records show the whole number and others drop its first two characters, so 919876543210
// also appears as 9876543210. The expected lines spell out whichever form the mode uses.
const std::string kNumber = "919876543210";
// Without its first two characters this is 0123456789. The leading zero has to survive in the
// reports, which it would not if the number passed through an integer.
const std::string kOther = "910123456789";

// The fake disk holds just these paths, so a path outside the set, such as the gone.pdf used
// further down, counts as missing when a turn checks its files.
const std::set<std::string> kFiles{"C:\\srv\\a.pdf", "C:\\srv\\b.png", "C:\\srv\\a.png"};

// The happy web client, with the test's files on disk.
void happy(FakeWorld& world) {
  make_happy(world);
  world.files.put_files(kFiles);
}

// What a recipient's turn left on the two channels, in order.
std::vector<std::string> channels(const FakeWorld& world) {
  std::vector<std::string> got;
  for (const auto& line : world.transcript.lines) {
    // rfind with position 0 can match only at the start of the line, so a line that merely
    // contains "out: " further on is passed over.
    if (line.rfind("log: ", 0) == 0 || line.rfind("out: ", 0) == 0) got.push_back(line);
  }
  return got;
}

// Has to match the wait's own message character for character. The seconds are the bound of the
// wait that gave up, and they differ by step: the footer send button gets 60 in a text turn but 25
// in a mix turn.
std::string timeout(const webdriver::Locator& locator, int seconds) {
  return "Timed out after " + std::to_string(seconds) + " seconds waiting for the element located by " +
         locator.describe() + " to be present";
}

// A failure's description as a record tells it: with what went.
std::string nothing(const std::string& why) { return why + "; nothing was sent"; }

// Compares the whole log entry, so an expression that merely begins like another does not match.
// The log records that a click was made, not that the page acted on it: a click the page ignores
// still counts here.
bool clicked(const FakeWorld& world, const webdriver::Locator& locator) {
  const auto& log = world.page.log;
  return std::find(log.begin(), log.end(), "click " + locator.expression) != log.end();
}

// Makes one chat (by the number in the address) lack an element or reject
// the number.
void for_number(FakeWorld& world, const std::string& number, std::function<void()> change) {
  // The handler in force is copied into the new one, so repeated calls stack: each layer runs the
  // earlier page set-up and then adds its own change.
  const auto happy = world.page.on_navigate;
  world.page.on_navigate = [&world, number, happy, change](const std::string& url) {
    // The page has to be laid out first, since the change removes or replaces parts of it. For
    // another recipient's address the change is skipped and the ordinary page stays.
    happy(url);
    if (url.find("phone=" + number) != std::string::npos) change();
  };
}

// The locator is captured by reference and used only when the navigation happens, so it must live
// until then. Callers pass members of world.loc(), not temporaries.
void never(FakeWorld& world, const std::string& number, const webdriver::Locator& locator) {
  for_number(world, number, [&world, &locator] { world.page.hold_back(locator); });
}

// The logged-in client shows its notice for an unknown number, and no chat.
void invalid(FakeWorld& world, const std::string& number) {
  for_number(world, number, [&world] {
    // Clearing drops the chat that the wrapped handler has just laid out. The chat list is then
    // put back so the page still reads as a logged-in client: a page with neither chat list nor
    // login code ends the whole job, while here later recipients must still be served.
    world.page.clear();
    world.page.show(world.loc().chat_list);
    world.page.show(world.loc().invalid_number_notice, 500ms);
  });
}

// The routines as the jobs of each mode reach them.
void run(FakeWorld& world, const Job& job) {
  // The generic lambda is instantiated for each type the job can hold, so overload resolution
  // picks the routine at compile time, and a job type without a send overload would not build.
  std::visit([&world](const auto& call) { send(world.web, call); }, job);
}

// Pairs numbers[i] with texts[i], so texts needs at least as many entries as numbers. All
// recipients go into one job, which matters where a failure is meant to end the rest of that job.
// The texts are passed on still encoded, whereas the mixed modes put theirs through read_message.
void run_text(FakeWorld& world, const std::vector<std::string>& numbers, const std::vector<std::string>& texts) {
  TextJob job;
  for (size_t i = 0; i < numbers.size(); ++i) job.messages.push_back({numbers[i], texts[i]});
  run(world, job);
}

// One recipient with all its paths in a single turn, so one outcome covers the whole group.
void run_file(FakeWorld& world, const std::string& number, const std::vector<std::string>& paths) {
  run(world, FileJob{number, paths});
}

void run_file_multiple(FakeWorld& world, const FileMultipleJob& job) { run(world, job); }

// Only the first path is used, and at(0) throws on an empty list. The last field of the triple
// decides how the text travels: false types it as a message of its own after the file.
void run_mix(FakeWorld& world, const std::string& number, const std::vector<std::string>& paths,
             const std::string& message) {
  run(world, MixTriple{number, paths.at(0), read_message(message), false});
}

// Same triple with the last field true, so the text is typed as the file's caption and leaves with
// the file on a single send click.
void run_mix_combined(FakeWorld& world, const std::string& number, const std::vector<std::string>& paths,
                      const std::string& caption) {
  run(world, MixTriple{number, paths.at(0), read_message(caption), true});
}

// ---- text ----

void send_texts(FakeWorld& world, std::vector<std::string> numbers) {
  // Each recipient gets the same text. "%0a" is the encoded line feed, so the chat shows
  // "Hello\nWorld", the form the chat history test below relies on.
  std::vector<std::string> texts(numbers.size(), "Hello%0aWorld");
  run_text(world, numbers, texts);
}

TEST(TextSending, DeliversAndWaitsTheFloorOfTheWebClient) {
  FakeWorld world;
  happy(world);
  send_texts(world, {kNumber});
  EXPECT_EQ(channels(world), std::vector<std::string>{"out: success"});
  // The text goes into the address exactly as given. Encoding it a second time would turn "%0a"
  // into "%250a" and fail here.
  EXPECT_EQ(world.page.log.front(), "navigate https://web.whatsapp.com/send?phone=919876543210&text=Hello%0aWorld");
  EXPECT_TRUE(clicked(world, world.loc().footer_send_button));
  // 4 s probe, 1 s pause; the message shows as sent at once.
  EXPECT_GE(world.clock.elapsed(), 5000ms);
  // The upper bound leaves 100 ms for overhead, so any longer wait added to the delivery path
  // shows up as a failure.
  EXPECT_LE(world.clock.elapsed(), 5100ms);
}

// The rejected number sits between two good ones, which shows both that the earlier delivery is
// unaffected and that the rejection does not stop the job. The printed report drops the first two
// characters of the number.
TEST(TextSending, RejectedNumberInTheMiddle) {
  FakeWorld world;
  happy(world);
  invalid(world, kOther);
  send_texts(world, {kNumber, kOther, "911111111111"});
  EXPECT_EQ(channels(world), (std::vector<std::string>{"out: success", "log: Error - Invalid Phone Number",
                                                       "out: Error - Phone number 0123456789 is invalid",
                                                       "out: error", "out: success"}));
}

TEST(TextSending, SendButtonThatNeverShowsIsAnError) {
  FakeWorld world;
  happy(world);
  never(world, kNumber, world.loc().footer_send_button);
  send_texts(world, {kNumber});
  // The button is missing after the page opened, so the fixed lines name the recipient. The
  // description goes to both channels, and the bare "error" line closes the turn. The trailing
  // space in the third line is part of the expected text.
  EXPECT_EQ(channels(world),
            (std::vector<std::string>{"log: Error - Some error occured while sending a text message! Either internet "
                                      "issue or wrong Whatsapp number : 9876543210 !",
                                      "log: Error - " + nothing(timeout(world.loc().footer_send_button, 60)),
                                      "out: Some error Occurred! for number 9876543210 ",
                                      "out: " + nothing(timeout(world.loc().footer_send_button, 60)), "out: error"}));
  // 4 s of probe plus the 60 s wait for the button. The 1 s pause of a delivered text is not
  // reached, so the sum is 64 s and not 65 s.
  EXPECT_EQ(world.clock.elapsed(), 64000ms);
}

TEST(TextSending, MissingWindowLeavesTheButtonUnclicked) {
  FakeWorld world;
  happy(world);
  world.desktop.titles.clear();
  send_texts(world, {kNumber});
  EXPECT_FALSE(clicked(world, world.loc().footer_send_button));
  const auto got = channels(world);
  // An assertion and not an expectation, because the indexing below would run past the end of a
  // shorter list. Entries 0 and 2, left unchecked here, hold the fixed lines seen in the test
  // above.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[1], "log: Error - No window titled \"WhatsApp - Google Chrome\" is open; nothing was sent");
  EXPECT_EQ(got[3], "out: No window titled \"WhatsApp - Google Chrome\" is open; nothing was sent");
  EXPECT_EQ(got[4], "out: error");
}

TEST(TextSending, NavigationFailureIsReportedAndTheNextRecipientFollows) {
  FakeWorld world;
  happy(world);
  int navigations = 0;
  // From here on the local name hides the helper function happy(), so the helper has to be called
  // before this line.
  const auto happy = world.page.on_navigate;
  world.page.on_navigate = [&](const std::string& url) {
    // Only the first navigation fails. The second reaches the ordinary page, so the second
    // recipient's success shows that the failure neither sticks to the page nor ends the job.
    if (++navigations == 1) {
      world.page.navigation_fails = "unknown error: net::ERR_INTERNET_DISCONNECTED";
      return;
    }
    happy(url);
  };
  send_texts(world, {kNumber, kOther});
  // Here the description reaches the printed channel before the log, the reverse of the missing
  // button case. Both channels share one transcript, so swapping the two lines would fail the
  // comparison.
  EXPECT_EQ(channels(world),
            (std::vector<std::string>{
                "log: Error - Some Error Occured while sending a text message! Could be an internet issue!",
                "out: unknown error: net::ERR_INTERNET_DISCONNECTED; nothing was sent",
                "log: Error - unknown error: net::ERR_INTERNET_DISCONNECTED; nothing was sent",
                "out: Some error Occurred!",
                "out: error", "out: success"}));
}

// ---- file ----

// The report of a file turn whose preview never let it send, for kNumber.
std::vector<std::string> inner_file_failure(const std::string& why) {
  // The reason must come complete, including the part that says what went, since it is written to
  // both channels unchanged. The number in the first line is fixed, so this fits turns for kNumber
  // only.
  return {"log: Error - Some error occured while sending a file! Either internet issue or wrong Whatsapp Number : "
          "9876543210 !",
          "log: Error - " + why,
          "out: Some error occured while sending a file! Either internet issue or wrong Whatsapp Number!",
          "out: " + why, "out: error"};
}

TEST(FileSending, Outcomes) {
  // The expected lines are computed from the locators because a timeout quotes the locator's
  // description, and the world that owns the locators is created only inside the loop.
  struct Case {
    const char* name;
    std::function<void(FakeWorld&)> stage;
    std::function<std::vector<std::string>(const Locators&)> expected;
  };
  // Used when the turn fails at navigation or at the attach clip. A failure at the preview's send
  // icon has the wording of inner_file_failure instead. The lambdas below hold this string by
  // reference, so it must be declared before the table and outlive it.
  const std::string outer = "log: Error - Some Error Occured while sending a file! Could be an internet issue!";
  const std::vector<Case> cases{
      {"delivered", [](FakeWorld&) {}, [](const Locators&) { return std::vector<std::string>{"out: success"}; }},
      {"rejected number", [](FakeWorld& w) { invalid(w, kNumber); },
       [](const Locators&) {
         return std::vector<std::string>{"log: Error - Invalid Phone Number",
                                         "out: Error - Invalid phone number 919876543210", "out: error"};
       }},
      {"preview send icon never shows", [](FakeWorld& w) { never(w, kNumber, w.loc().preview_send_icon); },
       [](const Locators& loc) { return inner_file_failure(nothing(timeout(loc.preview_send_icon, 60))); }},
      {"attach clip never shows", [](FakeWorld& w) { never(w, kNumber, w.loc().attach_clip); },
       [&outer](const Locators& loc) {
         return std::vector<std::string>{outer, "log: Error - " + nothing(timeout(loc.attach_clip, 60)),
                                         "out: Some Error Occurred!!", "out: " + nothing(timeout(loc.attach_clip, 60)),
                                         "out: error"};
       }},
      {"navigation fails", [](FakeWorld& w) { w.page.failures["navigate"] = "disconnected: not connected to DevTools"; },
       [&outer](const Locators&) {
         return std::vector<std::string>{outer, "log: Error - disconnected: not connected to DevTools; nothing was sent",
                                         "out: Some Error Occurred!!",
                                         "out: disconnected: not connected to DevTools; nothing was sent", "out: error"};
       }},
  };
  for (const Case& c : cases) {
    // A new world per case keeps the clock, the transcript and the staged page of one case out of
    // the next.
    FakeWorld world;
    happy(world);
    c.stage(world);
    run_file(world, kNumber, {"C:\\srv\\a.pdf", "C:\\srv\\b.png"});
    EXPECT_EQ(channels(world), c.expected(world.loc())) << c.name;
  }
}

// ---- file_multiple ----

FileMultipleJob two_recipients() {
  // kNumber is added first although kOther sorts before it ("910..." against "919..."). The tests
  // expect kNumber's report first, so they also show that turns follow the order of insertion and
  // not the order of the numbers.
  FileMultipleJob map;
  map.fresh_list(kNumber).push_back("C:\\srv\\a.pdf");
  map.fresh_list(kOther).push_back("C:\\srv\\b.png");
  return map;
}

std::vector<std::string> multiple_outer(const std::string& number, const std::string& why) {
  // This mode reports the whole number where the single file mode drops the first two characters,
  // and it writes the description to both channels.
  return {"log: Error - Some error occured while sending a file! Either internet issue or wrong Whatsapp number : " +
              number + " !",
          "log: Error - " + why, "out: Check if " + number + " is a valid Whatsapp Number or not!", "out: " + why,
          "out: error"};
}

// Only the first recipient is disturbed in each case. The second must still end in success,
// whatever stopped the first.
TEST(FileMultipleSending, EachRecipientHasItsOwnOutcome) {
  struct Case {
    const char* name;
    std::function<void(FakeWorld&)> stage;
    std::function<std::vector<std::string>(const Locators&)> first;
  };
  const std::vector<Case> cases{
      {"rejected number", [](FakeWorld& w) { invalid(w, kNumber); },
       [](const Locators&) {
         // Unlike the single file mode, the printed line for a rejected number does not name the
         // number.
         return std::vector<std::string>{"log: Error - Invalid Phone Number", "out: Error - Invalid Phone Number",
                                         "out: error"};
       }},
      {"attach clip never shows", [](FakeWorld& w) { never(w, kNumber, w.loc().attach_clip); },
       [](const Locators& loc) { return multiple_outer(kNumber, nothing(timeout(loc.attach_clip, 60))); }},
      {"preview send icon never shows", [](FakeWorld& w) { never(w, kNumber, w.loc().preview_send_icon); },
       [](const Locators& loc) { return inner_file_failure(nothing(timeout(loc.preview_send_icon, 60))); }},
      {"navigation fails",
       [](FakeWorld& w) {
         // The failure is chosen by address inside the handler, so kOther's navigation stays
         // whole. The earlier handler is captured by copy because this local is gone by the time
         // the page is opened.
         const auto happy = w.page.on_navigate;
         w.page.on_navigate = [&w, happy](const std::string& url) {
           if (url.find(kNumber) != std::string::npos) {
             w.page.navigation_fails = "timeout: Timed out receiving message";
             return;
           }
           happy(url);
         };
       },
       [](const Locators&) { return multiple_outer(kNumber, nothing("timeout: Timed out receiving message")); }},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    happy(world);
    c.stage(world);
    run_file_multiple(world, two_recipients());
    auto expected = c.first(world.loc());
    // kOther's own line, appended after whatever the first recipient's turn reported.
    expected.push_back("out: success");
    EXPECT_EQ(channels(world), expected) << c.name;
  }
}

// Each file the page shows in the chat uploads for two seconds.
void uploads_take_two_seconds(FakeWorld& world) {
  happy(world);
  // Short round trips keep the elapsed time close to the sum of the real waits. The tests that use
  // this allow only 100 ms of overhead per recipient.
  world.page.round_trip = 1ms;
  world.page_sends_in = 2000ms;
}

// The lower time bound is the real check: a turn that reported success on the click alone would
// end near 4 s instead of 6 s.
TEST(FileSending, WaitsForTheUploadBeforeReportingSuccess) {
  FakeWorld world;
  uploads_take_two_seconds(world);
  run_file(world, kNumber, {"C:\\srv\\a.pdf"});
  EXPECT_EQ(channels(world), std::vector<std::string>{"out: success"});
  // 4 s probe, 2 s upload.
  EXPECT_GE(world.clock.elapsed(), 6000ms);
  EXPECT_LE(world.clock.elapsed(), 6100ms);
}

// Two turns of 4 + 2 s make 12 s. If the second turn began while the first upload was still
// running, the job would end near 4 + 4 + 2 = 10 s, below the lower bound.
TEST(FileMultipleSending, WaitsForTheUploadBeforeTheNextRecipient) {
  FakeWorld world;
  uploads_take_two_seconds(world);
  run_file_multiple(world, two_recipients());
  EXPECT_EQ(channels(world), (std::vector<std::string>{"out: success", "out: success"}));
  // Per recipient: 4 s probe, 2 s upload.
  EXPECT_GE(world.clock.elapsed(), 12000ms);
  EXPECT_LE(world.clock.elapsed(), 12200ms);
}

// ---- mix and mix_combined ----

// The fixed lines of a mixed turn that failed from the send click on, or
// before it; the failure's own description is recorded after them.
std::vector<std::string> mix_inner(const std::string& why) {
  // Unlike inner_file_failure, the reason is only logged here and has no printed line of its own.
  return {"log: Error - Some error occured while sending a file! Either internet issue or wrong Whatsapp Number : "
          "9876543210 !",
          "log: Error - " + why,
          "out: Some error occured while sending a file! Either internet issue or wrong Whatsapp Number!",
          "out: error"};
}

// The same once the file went: the fixed lines do not tell that, so the
// description follows them.
std::vector<std::string> mix_inner_after_the_file(const std::string& why) {
  // Pass the bare reason. The statement of what went is added here, so a caller that had already
  // wrapped it in nothing() would contradict it.
  auto lines = mix_inner(why + "; the file was sent; the message was not");
  // Inserting one before the end puts the description just ahead of "out: error", which has to
  // remain the last line of the turn.
  lines.insert(lines.end() - 1, "out: " + why + "; the file was sent; the message was not");
  return lines;
}

std::vector<std::string> mix_outer(const std::string& why) {
  // For failures before the preview's send icon is reached, such as navigation, a missing window
  // or the attach clip. It gives the whole number and, like mix_inner, has no printed line for the
  // reason.
  return {"log: Error - Some error occured while sending a file! Either internet issue or wrong Whatsapp number : "
          "919876543210 !",
          "log: Error - " + why, "out: Check if 919876543210 is a valid Whatsapp Number or not!", "out: error"};
}

TEST(MixSending, Outcomes) {
  struct Case {
    const char* name;
    std::function<void(FakeWorld&)> stage;
    std::function<std::vector<std::string>(const Locators&)> expected;
  };
  // The dividing point is the file's own send click. A missing window or clip comes before it and
  // reports that nothing was sent; a missing message box or footer button comes after it, so the
  // report must say the file already went. The waits differ too: 60 s for the clip, 10 s for the
  // box, 25 s for the button.
  const std::vector<Case> cases{
      {"delivered", [](FakeWorld&) {}, [](const Locators&) { return std::vector<std::string>{"out: success"}; }},
      {"rejected number", [](FakeWorld& w) { invalid(w, kNumber); },
       [](const Locators&) {
         return std::vector<std::string>{"log: Error - Invalid Phone Number",
                                         "out: Error - Invalid phone number 919876543210", "out: error"};
       }},
      {"message box never shows", [](FakeWorld& w) { never(w, kNumber, w.loc().message_box); },
       [](const Locators& loc) { return mix_inner_after_the_file(timeout(loc.message_box, 10)); }},
      {"send button never shows", [](FakeWorld& w) { never(w, kNumber, w.loc().footer_send_button); },
       [](const Locators& loc) { return mix_inner_after_the_file(timeout(loc.footer_send_button, 25)); }},
      {"window missing before the clip is clicked", [](FakeWorld& w) { w.desktop.titles = {}; },
       [](const Locators&) { return mix_outer(nothing("No window titled \"WhatsApp - Google Chrome\" is open")); }},
      {"attach clip never shows", [](FakeWorld& w) { never(w, kNumber, w.loc().attach_clip); },
       [](const Locators& loc) { return mix_outer(nothing(timeout(loc.attach_clip, 60))); }},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    happy(world);
    c.stage(world);
    run_mix(world, kNumber, {"C:\\srv\\a.pdf"}, "Hi%0athere");
    EXPECT_EQ(channels(world), c.expected(world.loc())) << c.name;
  }
}

// Compares the entire action log, so an extra or reordered step fails. "Hi%0athere" becomes two
// typed lines, each followed by shift_enter, the last one included. The line break needs Shift
// because a plain Enter in the web client would send the message half written.
TEST(MixSending, TypesTheMessageAfterTheFileAndSendsIt) {
  FakeWorld world;
  happy(world);
  const Locators& loc = world.loc();
  run_mix(world, kNumber, {"C:\\srv\\a.pdf"}, "Hi%0athere");
  EXPECT_EQ(world.page.log,
            (std::vector<std::string>{"navigate https://web.whatsapp.com/send?phone=919876543210",
                                      "click " + loc.attach_clip.expression, "keys " + loc.file_input.expression +
                                      " C:\\srv\\a.pdf", "click " + loc.preview_send_icon.expression,
                                      "keys " + loc.message_box.expression + " Hi", "shift_enter",
                                      "keys " + loc.message_box.expression + " there", "shift_enter",
                                      "click " + loc.footer_send_button.expression}));
}

TEST(MixSending, NavigationFailureCarriesItsDescription) {
  FakeWorld world;
  // The page gets no set-up since navigation fails anyway, but the files are still needed: a
  // missing file is refused before navigation, and the test would then see that refusal instead.
  world.files.put_files(kFiles);
  world.page.failures["navigate"] = "unknown error: net::ERR_NAME_NOT_RESOLVED";
  run_mix(world, kNumber, {"C:\\srv\\a.pdf"}, "m");
  auto expected = mix_outer(nothing("unknown error: net::ERR_NAME_NOT_RESOLVED"));
  // mix_outer leaves out the printed description, which this failure does carry. It goes just
  // before the closing "out: error".
  expected.insert(expected.end() - 1, "out: " + nothing("unknown error: net::ERR_NAME_NOT_RESOLVED"));
  EXPECT_EQ(channels(world), expected);
}

TEST(MixCombinedSending, Outcomes) {
  struct Case {
    const char* name;
    std::function<void(FakeWorld&)> stage;
    std::function<std::vector<std::string>(const Locators&)> expected;
    // Whether the preview's send icon may have been clicked. A caption leaves together with its
    // file, so a turn that could not type the caption must not click, or the file would go without
    // it.
    bool preview_clicked;
  };
  const std::vector<Case> cases{
      {"delivered", [](FakeWorld&) {}, [](const Locators&) { return std::vector<std::string>{"out: success"}; },
       true},
      {"caption box never shows", [](FakeWorld& w) { never(w, kNumber, w.loc().caption_box); },
       [](const Locators& loc) { return mix_outer(nothing(timeout(loc.caption_box, 10))); }, false},
      {"preview send icon never shows", [](FakeWorld& w) { never(w, kNumber, w.loc().preview_send_icon); },
       [](const Locators& loc) { return mix_inner(nothing(timeout(loc.preview_send_icon, 60))); }, false},
      {"image input never shows", [](FakeWorld& w) { never(w, kNumber, w.loc().image_file_input); },
       [](const Locators& loc) { return mix_outer(nothing(timeout(loc.image_file_input, 60))); }, false},
  };
  for (const Case& c : cases) {
    // The argument selects the build, and with it the boxes a message or a caption is typed into.
    FakeWorld world(2);
    happy(world);
    c.stage(world);
    run_mix_combined(world, kNumber, {"C:\\srv\\a.png"}, "Cap%0aline");
    EXPECT_EQ(channels(world), c.expected(world.loc())) << c.name;
    EXPECT_EQ(clicked(world, world.loc().preview_send_icon), c.preview_clicked) << c.name;
  }
}

// The file goes into the image input rather than the general one, and both caption lines precede
// the only send click. A click placed earlier would send the image with part of its caption. No
// footer click follows, as there is no separate message.
TEST(MixCombinedSending, CaptionIsCompleteBeforeTheSendClick) {
  FakeWorld world(2);
  happy(world);
  const Locators& loc = world.loc();
  run_mix_combined(world, kNumber, {"C:\\srv\\a.png"}, "Cap%0aline");
  EXPECT_EQ(world.page.log,
            (std::vector<std::string>{"navigate https://web.whatsapp.com/send?phone=919876543210",
                                      "click " + loc.attach_clip.expression,
                                      "keys " + loc.image_file_input.expression + " C:\\srv\\a.png",
                                      "keys " + loc.caption_box.expression + " Cap", "shift_enter",
                                      "keys " + loc.caption_box.expression + " line", "shift_enter",
                                      "click " + loc.preview_send_icon.expression}));
}

// ---- delivery integrity ----

bool navigated(const FakeWorld& world) {
  // Looks at the start of each entry only, so a navigation to any address counts. The refusal
  // tests use it to show that a turn was turned down before the browser was asked to open a chat.
  for (const auto& entry : world.page.log) {
    if (entry.rfind("navigate", 0) == 0) return true;
  }
  return false;
}

// The report of a recipient who is turned down without the page being used. The same reason goes
// to both channels, but the printed line starts with "Error! " and the log line with "Error - ".
std::vector<std::string> refused(const std::string& why) {
  return {"log: Error - " + why, "out: Error! " + why, "out: error"};
}

TEST(TextSending, BlankTextsAreNotSent) {
  // All four are blank once decoded: nothing, a plus sign standing for a space, an encoded space
  // and line feed, and the UTF-8 bytes of a no-break space. Testing the encoded text for emptiness
  // alone would catch only the first.
  for (const char* text : {"", "+", "%20%0a", "%C2%A0"}) {
    FakeWorld world;
    happy(world);
    run_text(world, {kNumber, kOther}, {text, "Hi"});
    auto expected = refused("The text for 9876543210 is empty: nothing was sent");
    expected.push_back("out: success");
    EXPECT_EQ(channels(world), expected) << text;
    // The first navigation in the log belongs to the second recipient, so the blank text did not
    // open a chat at all.
    EXPECT_EQ(world.page.log.front(), "navigate https://web.whatsapp.com/send?phone=910123456789&text=Hi") << text;
  }
}

// What each mode's record says went, when the conversation did not prove
// every piece: the fixed lines stay, the description tells the pieces.
TEST(Records, SayWhatWentPieceByPiece) {
  // Each case brings its own way of sending as well as its stage, because the modes share this
  // check. The last field is the expected ending of the logged description, not the whole of it.
  struct Case {
    const char* name;
    std::function<void(FakeWorld&)> stage;
    std::function<void(FakeWorld&)> send;
    std::string went;
  };
  const auto footer = [](FakeWorld& w) { return w.loc().footer_send_button.expression; };
  const auto preview = [](FakeWorld& w) { return w.loc().preview_send_icon.expression; };
  // Takes a function and not an expression, because the locators are known only once the case's
  // world exists. The click is still made and logged; the page just does nothing in response.
  const auto ignores = [](std::function<std::string(FakeWorld&)> control) {
    return [control](FakeWorld& w) { w.page.acts_on_click.erase(control(w)); };
  };
  const auto mix = [](FakeWorld& w) { run_mix(w, kNumber, {"C:\\srv\\a.pdf"}, "Hi"); };
  const auto combined = [](FakeWorld& w) { run_mix_combined(w, kNumber, {"C:\\srv\\a.png"}, "Cap"); };
  const std::string check = ": check the chat before sending it again";
  const std::vector<Case> cases{
      {"text: the click not acted on", ignores(footer), [](FakeWorld& w) { send_texts(w, {kNumber}); },
       "nothing was sent"},
      {"text: pending for good", [](FakeWorld& w) { w.page_sends_in = 11min; },
       [](FakeWorld& w) { send_texts(w, {kNumber}); }, "not known whether the message to 919876543210 was sent" + check},
      {"mix: the message's click not acted on", ignores(footer), mix, "the file was sent; the message was not"},
      {"mix: the message pending for good",
       [](FakeWorld& w) {
         // Marks only the newest outgoing message as pending for good. Raising page_sends_in
         // instead would hold up the file as well, and the record could then not say that the file
         // was sent.
         w.page.on_click[w.loc().footer_send_button.expression] = [&w] { w.page.outgoing.back().sent = TimePoint::max(); };
       },
       mix, "the file was sent; not known whether the message to 919876543210 was sent" + check},
      {"mix: the file's click not acted on", ignores(preview), mix, "nothing was sent"},
      {"mix_combined: the caption lost on the way",
       [](FakeWorld& w) {
         // The file arrives but its message shows no text, so the turn can vouch for the file and
         // not for the caption.
         w.page.on_click[w.loc().preview_send_icon.expression] = [&w] { w.page.outgoing.back().text.reset(); };
       },
       combined, "the file was sent; not known whether the caption to 919876543210 was sent" + check},
      {"file: uploading for good", [](FakeWorld& w) { w.page_sends_in = 31min; },
       [](FakeWorld& w) { run_file(w, kNumber, {"C:\\srv\\a.pdf", "C:\\srv\\b.png"}); },
       "not known whether the 2 files to 919876543210 were sent" + check},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    happy(world);
    world.page.round_trip = 1ms;
    c.stage(world);
    c.send(world);
    // with() returns the lines without their prefix, as the comparison with plain "error" below
    // shows. Two log lines are required, the fixed one and then the description, and the assertion
    // guards the index that follows.
    const auto records = world.transcript.with("log: ");
    ASSERT_EQ(records.size(), 2u) << c.name << ::testing::PrintToString(records);
    const std::string& why = records[1];
    // Compares endings. With a 100 character description and a 16 character ending, the substring
    // starts at 84. The min keeps the subtraction from wrapping round when the description is the
    // shorter one, so that case fails as a mismatch instead of throwing.
    EXPECT_EQ(why.substr(why.size() - std::min(why.size(), c.went.size())), c.went) << c.name << ": " << why;
    EXPECT_EQ(world.transcript.with("out: ").back(), "error") << c.name;
  }
}

// A hung browser costs one request's time limit per job: the recipients
// after the one that found it get their report at once.
TEST(HungBrowser, FailsTheRestOfTheJobAtOnce) {
  // The caller passes the number in the form the mode prints: a text turn uses the shortened
  // number, the file modes the whole one.
  const auto later = [](const std::string& number) {
    return refused("Nothing was sent to " + number + ": the browser stopped answering earlier in this job");
  };
  {
    FakeWorld world;
    happy(world);
    world.page.hangs.insert("navigate");
    send_texts(world, {kNumber, kOther, "911111111111"});
    const std::string why = "ChromeDriver did not answer within 30 seconds: navigate";
    std::vector<std::string> expected{
        "log: Error - Some Error Occured while sending a text message! Could be an internet issue!",
        "out: " + nothing(why), "log: Error - " + nothing(why), "out: Some error Occurred!", "out: error"};
    for (const auto& line : later("0123456789")) expected.push_back(line);
    for (const auto& line : later("1111111111")) expected.push_back(line);
    EXPECT_EQ(channels(world), expected);
    // The first failure's description is kept on the browser object, and its presence is what
    // marks the browser as hung for the turns that follow.
    EXPECT_EQ(world.runner.browser.stopped_answering, why);
    // Exactly one 30 s limit for three recipients. Trying the browser again for each would take 90
    // s.
    EXPECT_EQ(world.clock.elapsed(), 30000ms);
  }
  {
    FakeWorld world;
    happy(world);
    // The hang is set when kNumber's chat opens and affects only the send click, so the turn gets
    // through its earlier steps. The click may have reached the page, and so the report cannot
    // claim that nothing was sent.
    for_number(world, kNumber, [&world] { world.page.hangs.insert("click " + world.loc().preview_send_icon.expression); });
    run_file_multiple(world, two_recipients());
    // No answer told whether the click reached the page.
    auto expected = inner_file_failure("ChromeDriver did not answer within 30 seconds: click " +
                                       world.loc().preview_send_icon.expression +
                                       "; not known whether the file to 919876543210 was sent: check the chat before sending it "
                                       "again");
    for (const auto& line : later(kOther)) expected.push_back(line);
    EXPECT_EQ(channels(world), expected);
    // 4 s of probe plus the 30 s limit make 34 s, which leaves 1 s of room and none for a second
    // turn.
    EXPECT_LE(world.clock.elapsed(), 35000ms);
  }
  {
    FakeWorld world;
    happy(world);
    world.page.hangs.insert("keys " + world.loc().message_box.expression);
    run_mix(world, kNumber, {"C:\\srv\\a.pdf"}, "Hi");
    EXPECT_EQ(channels(world), mix_inner_after_the_file("ChromeDriver did not answer within 30 seconds: keys " +
                                                        world.loc().message_box.expression));
    // The remaining checks mean something only if the browser has been marked as hung, so the test
    // stops here otherwise.
    ASSERT_TRUE(world.runner.browser.stopped_answering);

    // A later call of the same job touches the page no more.
    world.transcript.lines.clear();
    // Emptying both logs means that whatever they hold afterwards came from the two calls below.
    // The mark stays on the world's browser, so it outlasts a single call to send.
    world.page.log.clear();
    run_mix_combined(world, kNumber, {"C:\\srv\\a.png"}, "Cap");
    run_file(world, kNumber, {"C:\\srv\\a.pdf"});
    // One refusal for each of the two calls. Both modes print the whole number, so the two reports
    // are identical.
    auto both = later(kNumber);
    for (const auto& line : later(kNumber)) both.push_back(line);
    EXPECT_EQ(channels(world), both);
    EXPECT_TRUE(world.page.log.empty());
  }
}

TEST(FileTurns, GoneFilesAndEmptyGroupsAreRefusedBeforeNavigation) {
  const std::string gone = "C:\\srv\\gone.pdf";
  const auto gone_why = [&gone](const std::string& number) {
    return refused("The file " + gone + " for " + number + " is gone or no longer a regular file: nothing was sent");
  };
  {
    FakeWorld world;
    happy(world);
    // The first file exists and the second does not. The whole group is refused, so the recipient
    // is not left with part of it.
    run_file(world, kNumber, {"C:\\srv\\a.pdf", gone});
    EXPECT_EQ(channels(world), gone_why(kNumber));
    EXPECT_FALSE(navigated(world));
  }
  // run_mix and run_mix_combined have the same signature, so the conditional below can pick either
  // function and pass one set of arguments.
  for (const bool combined : {false, true}) {
    FakeWorld world;
    happy(world);
    (combined ? run_mix_combined : run_mix)(world, kNumber, {gone}, "m");
    EXPECT_EQ(channels(world), gone_why(kNumber)) << combined;
    EXPECT_FALSE(navigated(world)) << combined;
  }
  {
    FakeWorld world;
    happy(world);
    // An empty list, a missing file and a good file in one job: the first two are refused for
    // different reasons, and neither refusal keeps the third from being delivered.
    FileMultipleJob map;
    map.fresh_list(kNumber);
    map.fresh_list(kOther).push_back(gone);
    map.fresh_list("911111111111").push_back("C:\\srv\\b.png");
    run_file_multiple(world, map);
    auto expected = refused("No file was given for 919876543210: nothing was sent");
    for (const auto& line : gone_why(kOther)) expected.push_back(line);
    expected.push_back("out: success");
    EXPECT_EQ(channels(world), expected);
    // The first page opened is the third recipient's, so neither refused recipient caused a
    // navigation.
    EXPECT_EQ(world.page.log.front(), "navigate https://web.whatsapp.com/send?phone=911111111111");
  }
}

TEST(MixedModes, MessagesThatWouldActAsKeysAreRefusedBeforeNavigation) {
  struct Case {
    std::string msg;
    std::string why;
  };
  // The first message carries the three UTF-8 bytes of U+E007, which WebDriver would press as a
  // key instead of typing. The third ends in a lead byte with nothing after it. The last is 70000
  // characters long, over the limit of 65536.
  const std::vector<Case> cases{
      {"Hi\xEE\x80\x87", "it holds U+E007, a WebDriver key code"},
      {"a\x1b[2J", "it holds U+001B, a control character"},
      {"caf\xE9", "it is not valid UTF-8"},
      {std::string(70000, 'x'), "it is 70000 characters long, more than the 65536 the web client takes"},
  };
  for (const Case& c : cases) {
    // Both mixed modes type their text through key input, so both must refuse it, and with the
    // same wording.
    for (const bool combined : {false, true}) {
      FakeWorld world;
      happy(world);
      (combined ? run_mix_combined : run_mix)(world, kNumber,
                                                {combined ? "C:\\srv\\a.png" : "C:\\srv\\a.pdf"}, c.msg);
      EXPECT_EQ(channels(world), refused("The message for 919876543210 was refused, as " + c.why + ": nothing was sent"))
          << c.why << combined;
      EXPECT_FALSE(navigated(world)) << c.why;
    }
  }
}

TEST(MixedModes, RawLineBreaksAreTypedLikeTheEncodedOne) {
  FakeWorld world;
  happy(world);
  const Locators& loc = world.loc();
  // Mixes both kinds of line break. "\r\n" must count as one break: treated as two, it would add a
  // shift_enter between "Hi" and "there".
  run_mix(world, kNumber, {"C:\\srv\\a.pdf"}, "Hi\r\nthere\nall");
  const std::string box = "keys " + loc.message_box.expression + " ";
  // Skips the four entries before the message: the navigation, the attach click, the file path and
  // the preview's send click.
  EXPECT_EQ(std::vector<std::string>(world.page.log.begin() + 4, world.page.log.end()),
            (std::vector<std::string>{box + "Hi", "shift_enter", box + "there", "shift_enter", box + "all",
                                      "shift_enter", "click " + loc.footer_send_button.expression}));
  EXPECT_EQ(channels(world), std::vector<std::string>{"out: success"});
}

// A blank message would not go; the file alone is the delivery.
TEST(MixedModes, BlankMessagesSkipTheMessageSteps) {
  // Nothing at all, an encoded line feed, and raw white space with a line break: each is blank
  // after decoding, although two of them are not empty strings.
  for (const char* msg : {"", "%0a", " \n "}) {
    FakeWorld mix;
    happy(mix);
    run_mix(mix, kNumber, {"C:\\srv\\a.pdf"}, msg);
    // The preview's send click is the last action, so the turn neither typed into the message box
    // nor clicked the footer button.
    EXPECT_EQ(mix.page.log.back(), "click " + mix.loc().preview_send_icon.expression) << msg;
    EXPECT_EQ(channels(mix), std::vector<std::string>{"out: success"}) << msg;

    FakeWorld combined(2);
    happy(combined);
    run_mix_combined(combined, kNumber, {"C:\\srv\\a.png"}, msg);
    // Without a caption the send click follows the file path directly, with no keys sent to the
    // caption box.
    EXPECT_EQ(combined.page.log,
              (std::vector<std::string>{"navigate https://web.whatsapp.com/send?phone=919876543210",
                                        "click " + combined.loc().attach_clip.expression,
                                        "keys " + combined.loc().image_file_input.expression + " C:\\srv\\a.png",
                                        "click " + combined.loc().preview_send_icon.expression}))
        << msg;
    EXPECT_EQ(channels(combined), std::vector<std::string>{"out: success"}) << msg;
  }
}

// A turn ends as soon as its own new messages say sent: `mix` reports once
// its message left the pending state, whatever the page shows elsewhere.
TEST(MixSending, EndsWhenItsMessageIsSent) {
  // No delay, a short one and a long one, to show that the end of the turn follows the message's
  // state and not a fixed pause.
  for (const auto pending : {0ms, 1500ms, 5000ms}) {
    FakeWorld world;
    happy(world);
    world.page.round_trip = 1ms;
    world.page_sends_in = pending;
    // Starts at -1 to mean that no click was seen, so the assertion below fails if the hook did
    // not run.
    std::chrono::milliseconds clicked_at{-1};
    world.page.on_click[world.loc().footer_send_button.expression] = [&] { clicked_at = world.clock.elapsed(); };
    run_mix(world, kNumber, {"C:\\srv\\a.pdf"}, "Hi");
    EXPECT_EQ(channels(world), std::vector<std::string>{"out: success"});
    ASSERT_GE(clicked_at, 0ms);
    EXPECT_GE(world.clock.elapsed() - clicked_at, pending) << pending.count();
    // Taken together the bounds pin the end of the turn: with 1500 ms pending it must fall between
    // 1500 and 1530 ms after the click. The 30 ms cover the polling.
    EXPECT_LE(world.clock.elapsed() - clicked_at, pending + 30ms) << pending.count();
  }
}

// ---- the shared tab ----

// The four kinds of turn, each sending to kNumber; `sends` names the control
// whose click sends.
struct Mode {
  const char* name;
  std::function<void(FakeWorld&)> send;
  // Returns a reference, so the lambdas below spell out their return type. A lambda without it
  // would return a copy, and the reference would then point to a temporary.
  std::function<const webdriver::Locator&(const Locators&)> sends;
};

const std::vector<Mode>& modes() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid for the loops that use it.
  static const std::vector<Mode> all{
      {"text", [](FakeWorld& w) { send_texts(w, {kNumber}); },
       [](const Locators& loc) -> const webdriver::Locator& { return loc.footer_send_button; }},
      {"file_multiple",
       [](FakeWorld& w) {
         FileMultipleJob map;
         map.fresh_list(kNumber).push_back("C:\\srv\\a.pdf");
         run_file_multiple(w, map);
       },
       [](const Locators& loc) -> const webdriver::Locator& { return loc.preview_send_icon; }},
      {"mix", [](FakeWorld& w) { run_mix(w, kNumber, {"C:\\srv\\a.pdf"}, "Hi%0athere"); },
       [](const Locators& loc) -> const webdriver::Locator& { return loc.footer_send_button; }},
      {"mix_combined", [](FakeWorld& w) { run_mix_combined(w, kNumber, {"C:\\srv\\a.png"}, "Cap"); },
       [](const Locators& loc) -> const webdriver::Locator& { return loc.preview_send_icon; }},
  };
  return all;
}

// Whatever else touches the tab, a turn ends in "error", with a record that
// says why, and never with a send click on a page it did not open: staff
// open another chat, a draft stands in the box, the page does not act on the
// click, the tab is navigated while the delivery is confirmed.
TEST(SharedTab, ATurnSendsOnlyWhatItProvedOnItsOwnChat) {
  // The reason is matched as a part of the description because the rest differs from mode to mode.
  // The last field says whether the send control must have been clicked, which is checked in both
  // directions.
  struct Intrusion {
    const char* name;
    std::function<void(FakeWorld&, const Mode&)> stage;
    std::string why;  // a part of the recorded description
    bool send_clicked;
  };
  const std::vector<Intrusion> intrusions{
      {"another chat opened before the turn marked its own",
       [](FakeWorld& w, const Mode&) { w.page.elsewhere = "https://web.whatsapp.com/send"; },
       "it was navigated by something else", false},
      {"another chat opened while the turn waited for its controls",
       [](FakeWorld& w, const Mode&) {
         // The original handler is called again for the intruding chat instead of the wrapped one,
         // which would schedule another intrusion. It is copied into both lambdas because the
         // second one runs 2 s later, inside the 4 s probe.
         const auto happy_page = w.page.on_navigate;
         w.page.on_navigate = [&w, happy_page](const std::string& url) {
           happy_page(url);
           // 2 s later a person opens the chat with kOther in the same tab.
           w.page.navigated_by_someone_else(2000ms, [happy_page] { happy_page(send_address(kOther, "Hi")); });
         };
       },
       "navigated by something else", false},
      {"a draft of someone else's in the box",
       [](FakeWorld& w, const Mode& mode) {
         const auto happy_page = w.page.on_navigate;
         w.page.on_navigate = [&w, happy_page](const std::string& url) {
           happy_page(url);
           // Fills all three boxes so that one stage serves every mode that types or prefills a
           // text. The first two keep their content and gain a tail, so a check that only looks
           // for the message at the start of the box would be fooled.
           w.page.text[w.loc().compose_box.expression] += " and see you";
           w.page.text[w.loc().message_box.expression] += " and see you";
           w.page.text[w.loc().caption_box.expression] = "draft ";
         };
         (void)mode;
       },
       "did not hold the message alone", false},
      {"a send click the page does not act on",
       [](FakeWorld& w, const Mode& mode) { w.page.acts_on_click.erase(mode.sends(w.loc()).expression); },
       "The page did not act on the send click", true},
      {"the tab navigated at the send click",
       [](FakeWorld& w, const Mode& mode) {
         // Runs as part of the click, so the tab is gone before the turn can read any result. The
         // click itself did happen and has to show in the log.
         w.page.on_click[mode.sends(w.loc()).expression] = [&w] { w.page.navigated_by_someone_else(); };
       },
       "navigated by something else", true},
      {"the tab navigated while the message is pending or the files upload",
       [](FakeWorld& w, const Mode& mode) {
         // The message needs 3 s to go and the tab is navigated 1 s after the click, which places
         // the intrusion in the middle of the wait for delivery.
         w.page_sends_in = 3000ms;
         w.page.on_click[mode.sends(w.loc()).expression] = [&w] { w.page.navigated_by_someone_else(1000ms, {}); };
       },
       "navigated by something else", true},
  };
  for (const Mode& mode : modes()) {
    for (const Intrusion& intrusion : intrusions) {
      // A draft in the caption box matters only where a caption is typed;
      // files alone have no box to hold one.
      if (intrusion.name == intrusions[2].name && std::string(mode.name) == "file_multiple") continue;
      FakeWorld world(2);
      happy(world);
      intrusion.stage(world, mode);
      mode.send(world);
      const auto records = world.transcript.with("log: ");
      EXPECT_EQ(world.transcript.with("out: ").back(), "error") << mode.name << ": " << intrusion.name;
      // The description is not the only log line in each mode, so any of the records may hold the
      // reason.
      EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                              [&](const std::string& r) { return r.find(intrusion.why) != std::string::npos; }))
          << mode.name << ": " << intrusion.name << "\n" << ::testing::PrintToString(records);
      EXPECT_EQ(clicked(world, mode.sends(world.loc())), intrusion.send_clicked) << mode.name << ": " << intrusion.name;
    }
  }
}

// Before every click and look, the turn shows its own tab in the browser
// window: a person may have shown another one.
TEST(SharedTab, TheTurnShowsItsTabBeforeFocusingTheWindow) {
  FakeWorld world;
  happy(world);
  send_texts(world, {kNumber});
  EXPECT_EQ(channels(world), std::vector<std::string>{"out: success"});
  // Without this an empty list would equal the empty vector built on the next line, and the check
  // would pass without a single switch.
  ASSERT_FALSE(world.page.switched.empty());
  // Compares against a list of the same length filled with "tab-1", so each switch must have been
  // to the turn's own tab.
  EXPECT_EQ(world.page.switched, std::vector<std::string>(world.page.switched.size(), "tab-1"));
  EXPECT_GE(world.page.switched.size(), static_cast<size_t>(world.desktop.finds));
}

// The chat's older messages are no evidence: neither one of the same text
// nor one still pending (the staff's, sent while offline) changes what the
// turn reads of its own.
TEST(SharedTab, TheChatsHistoryIsNoEvidence) {
  // Run once with a working click and once with an ignored one. The first older message carries
  // the very text being sent and must not turn the ignored click into a success; the second is
  // pending for good and must not hold back the real one.
  for (const bool acted_on : {true, false}) {
    FakeWorld world;
    happy(world);
    world.page.round_trip = 1ms;
    if (!acted_on) world.page.acts_on_click.erase(world.loc().footer_send_button.expression);
    const auto happy_page = world.page.on_navigate;
    world.page.on_navigate = [&](const std::string& url) {
      happy_page(url);
      // Set after the page is laid out, so the older messages are in the chat before the turn
      // looks at it.
      world.page.outgoing = {{"h1", "Hello\nWorld", "Hello\nWorld", {}, {}},
                             {"h2", "offline", "offline", {}, TimePoint::max()}};
    };
    send_texts(world, {kNumber});
    EXPECT_EQ(world.transcript.with("out: ").back(), acted_on ? "success" : "error") << acted_on;
    // The delivered message ends the turn at once; the one never sent, at
    // the bound for a new message to show.
    EXPECT_LE(world.clock.elapsed(), acted_on ? 5100ms : 35100ms) << acted_on;
  }
}

// A page that is no logged-in web client ends the job at once: one record
// that names the state and the fix, "error" for this and every later
// recipient, and no more looks at the page.
TEST(WebClientState, APageThatIsNotTheLoggedInClientEndsTheJob) {
  struct Case {
    const char* name;
    std::function<void(FakeWorld&)> stage;
    std::string record;
    std::chrono::milliseconds at_most;
  };
  const std::vector<Case> cases{
      {"logged out",
       [](FakeWorld& w) {
         // Replaces the page handler instead of wrapping it, so the chat list does not appear next
         // to the login code.
         w.page.on_navigate = [&w](const std::string&) { w.page.show(w.loc().login_qr_code, 800ms); };
       },
       "Error - The web client is not logged in: scan the QR code in the browser window with the phone; this job "
       "sends nothing more",
       1000ms},
      {"neither", [](FakeWorld& w) { w.page.on_navigate = [](const std::string&) {}; },
       "Error - The web client's tab showed neither its chat list nor its login QR code within 60 seconds: show "
       "https://web.whatsapp.com/ in that tab and check that the machine is online; this job sends nothing more",
       61000ms},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    happy(world);
    c.stage(world);
    send_texts(world, {kNumber, kOther, "911111111111"});
    // substr(8) cuts the 8 characters of "Error - ", so the printed line repeats the same sentence
    // after "Error! ". The second and third recipients get only a bare "error", with no record of
    // their own.
    EXPECT_EQ(channels(world), (std::vector<std::string>{"log: " + c.record, "out: Error! " + c.record.substr(8),
                                                         "out: error", "out: error", "out: error"}))
        << c.name;
    EXPECT_LE(world.clock.elapsed(), c.at_most) << c.name;
    // Exactly one navigation for three recipients: the later two are answered without opening
    // their chats.
    EXPECT_EQ(std::count_if(world.page.log.begin(), world.page.log.end(),
                            [](const std::string& op) { return op.rfind("navigate", 0) == 0; }),
              1)
        << c.name;
  }
}

// The builds differ in the boxes a message and a caption are typed into: on
// a web client whose boxes are build 2's, only build 2 delivers them. A
// text, prefilled by the address, needs neither: both builds send it.
TEST(Locators, EachBuildTypesIntoItsOwnBoxes) {
  const Locators& page_boxes = locators_for_build(2);
  const std::vector<std::pair<const char*, std::function<void(FakeWorld&)>>> modes{
      {"mix", [](FakeWorld& w) { run_mix(w, kNumber, {"C:\\srv\\a.pdf"}, "Hi"); }},
      {"mix_combined", [](FakeWorld& w) { run_mix_combined(w, kNumber, {"C:\\srv\\a.png"}, "Hi"); }},
      {"text", [](FakeWorld& w) { send_texts(w, {kNumber}); }},
  };
  // The bound name send hides the routine of that name inside the loop, so the call below runs the
  // table's entry.
  for (const auto& [mode, send] : modes) {
    for (int build : {1, 2}) {
      FakeWorld world(build);
      happy(world);
      const auto happy_page = world.page.on_navigate;
      world.page.on_navigate = [&](const std::string& url) {
        happy_page(url);
        // For build 1 the ordinary page would offer that build's own boxes, so they are held back
        // before build 2's are shown. For build 2 the two sets are the same, and holding them back
        // would defeat the case.
        if (build != 2) {
          world.page.hold_back(world.loc().message_box);
          world.page.hold_back(world.loc().caption_box);
        }
        world.page.show(page_boxes.message_box);
        world.page.show(page_boxes.caption_box);
      };
      send(world);
      // Four of the six combinations deliver: all three modes on build 2, and on build 1 only the
      // text, which is typed into neither box.
      const bool delivered = build == 2 || std::string(mode) == "text";
      EXPECT_EQ(channels(world).back(), delivered ? "out: success" : "out: error") << mode << build;
    }
  }
}

}  // namespace
}  // namespace tovikwap::testing

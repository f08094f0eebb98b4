/*
 * Checks the steps of sending on the fake web client: typing lines, probing for an invalid number,
 * clicking send, proving the result, attaching files and focusing the window. The send tests
 * follow the order the code needs: open_chat marks the document as this turn's own, ready_to_send
 * notes the messages already there, and prove_sent compares the chat with that note. Page events
 * are scheduled on the fake clock, so a late message or a ten-minute wait has an exact expected
 * time. An unresponsive browser is checked apart from other failures, because callers have to tell
 * the two apart.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "sending/focus.h"
#include "sending/message_text.h"
#include "sending/waits.h"
#include "sending/webclient.h"
#include "webdriver/wait.h"

namespace tovikwap::testing {
namespace {

TEST(TypeLines, EachPieceIsFollowedByShiftEnter) {
  struct Case {
    const char* text;
    std::vector<std::string> steps;
  };
  // The page log writes typed text as "keys", the element's id and the text; the element here is
  // given the id "box".
  const std::string box = "keys box ";
  // Every line gets a Shift+Enter, the last one too, and an empty line gets that alone. "%0a"
  // breaks a line but "%0A" is typed as it stands. "\r\n" is one break, whereas "\n\r" is two, so
  // "a\n\rb" has an empty line in the middle.
  for (const Case& c : std::vector<Case>{
           {"Hello%0aWorld", {box + "Hello", "shift_enter", box + "World", "shift_enter"}},
           {"a%0a%0ab", {box + "a", "shift_enter", "shift_enter", box + "b", "shift_enter"}},
           {"", {"shift_enter"}},
           {"x%0Ay", {box + "x%0Ay", "shift_enter"}},
           {"%0a", {"shift_enter", "shift_enter"}},
           {"a\r\nb\nc\rd", {box + "a", "shift_enter", box + "b", "shift_enter", box + "c", "shift_enter", box + "d",
                             "shift_enter"}},
           {"a\n\rb", {box + "a", "shift_enter", "shift_enter", box + "b", "shift_enter"}},
           {"a\r\n", {box + "a", "shift_enter", "shift_enter"}}}) {
    FakeClock clock;
    FakePage page(clock);
    EXPECT_TRUE(type_lines(page, webdriver::Element{"box"}, read_message(c.text).lines).ok()) << c.text;
    EXPECT_EQ(page.log, c.steps) << c.text;
  }
}

TEST(TypeLines, StopsAtTheFirstFailure) {
  FakeClock clock;
  FakePage page(clock);
  page.failures["shift_enter"] = "element not interactable";
  EXPECT_EQ(type_lines(page, webdriver::Element{"box"}, {"a", "b"}).message(), "element not interactable");
  // The failing Shift+Enter is logged because it was tried, and "b" is never typed: going on would
  // run the two lines together.
  EXPECT_EQ(page.log, (std::vector<std::string>{"keys box a", "shift_enter"}));
}

TEST(InvalidNumberProbe, AnswersWithinFourSeconds) {
  struct Case {
    std::optional<std::chrono::milliseconds> notice_after;
    bool failing_client;
    bool invalid;
    std::chrono::milliseconds elapsed_at_most;
  };
  // A notice at 700 ms must be seen by 750 ms, and one at 4500 ms comes after the 4 s limit and is
  // missed. A failing client gives the answer "not invalid" at once rather than an error, so a
  // number is not condemned by a failed look.
  for (const Case& c : std::initializer_list<Case>{{700ms, false, true, 750ms},
                                                   {std::nullopt, false, false, 4000ms},
                                                   {4500ms, false, false, 4000ms},
                                                   {std::nullopt, true, false, 0ms}}) {
    FakeWorld world;
    if (c.notice_after) world.page.show(world.loc().invalid_number_notice, *c.notice_after);
    if (c.failing_client) world.page.failures["find " + world.loc().invalid_number_notice.expression] = "no session";
    const auto invalid = is_invalid_number(world.web);
    ASSERT_TRUE(invalid.ok());
    EXPECT_EQ(*invalid, c.invalid);
    EXPECT_LE(world.clock.elapsed(), c.elapsed_at_most);
    // An honest "no" needs the full 4 s; a shorter wait could miss a notice that was about to
    // show.
    if (!c.invalid && !c.failing_client) {
      EXPECT_EQ(world.clock.elapsed(), 4000ms);
    }
  }
  // Hanging is the exception to the rule that a failed look means "not invalid": it is passed up
  // so that the caller can stop using the browser.
  FakeWorld hung;
  hung.page.hangs.insert("find " + hung.loc().invalid_number_notice.expression);
  EXPECT_EQ(is_invalid_number(hung.web).status().kind(), Status::Kind::unresponsive);
}

// A chat opened for kNumber and marked as the turn's own, with a compose
// box holding `box_text` and a message of the staff's in its history.
constexpr const char* kNumber = "919876543210";

// The order counts: the document is marked after the navigation, as a mark set earlier would
// belong to the previous page. The staff's message is there from the start, so tests can check
// that it is never taken for a new one. A failed ASSERT here leaves this helper but not the test
// that called it.
void open_chat(FakeWorld& world, const std::string& box_text) {
  ASSERT_TRUE(world.page.navigate("https://web.whatsapp.com/send?phone=" + std::string(kNumber)).ok());
  world.page.show(world.loc().compose_box);
  world.page.show(world.loc().footer_send_button);
  world.page.text[world.loc().compose_box.expression] = box_text;
  world.page.outgoing.push_back({"staff", "Earlier", "Earlier", {}, {}});
  ASSERT_TRUE(mark_document(world.web, kNumber).ok());
}

// How a send click goes, for the ways the page and ChromeDriver answer it.
TEST(SendClick, ClicksTheControlAsThePageShowsItNow) {
  struct Case {
    const char* name;
    std::function<void(FakeWorld&, const std::string&)> stage;
    // True when the click may have had an effect, even if its status is a failure. After an
    // unanswered click the message may be on its way, so the result has to be proved rather than
    // assumed to be nothing.
    bool reached_page;
    std::string why;  // empty: clicked
    int clicks;
  };
  const std::vector<Case> cases{
      {"clicked", [](FakeWorld&, const std::string&) {}, true, "", 1},
      {"replaced by the page twice before the click", [](FakeWorld& w, const std::string& control) {
         // The control is replaced twice, yet one click is expected in the log: the control is
         // looked up again each time, and a stale one does not count as clicked.
         w.page.goes_stale[control] = 2;
       }, true, "", 1},
      {"covered", [](FakeWorld& w, const std::string& control) {
         w.page.refusals["click " + control] = "element click intercepted: Other element would receive the click";
       }, false, "element click intercepted: Other element would receive the click", 0},
      {"gone for good", [](FakeWorld& w, const std::string&) { w.page.clear(); }, false,
       "Timed out after 60 seconds waiting for the element located by xpath " +
           locators_for_build(1).footer_send_button.expression + " to be present",
       0},
      {"another chat opened in the tab", [](FakeWorld& w, const std::string&) {
         // The other chat gets a send button too. The click therefore has to be refused because
         // the document is not the marked one, not because the control is missing.
         w.page.navigated_by_someone_else();
         w.page.show(w.loc().footer_send_button);
       }, false, "The tab was navigated by something else", 0},
      {"no answer to the click", [](FakeWorld& w, const std::string& control) {
         w.page.hangs.insert("click " + control);
       }, true, "ChromeDriver did not answer within 30 seconds", 1},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    open_chat(world, "Hello");
    const webdriver::Locator& control = world.loc().footer_send_button;
    c.stage(world, control.expression);
    const SendClick click = click_to_send(world.web, control);
    EXPECT_EQ(click.reached_page, c.reached_page) << c.name;
    EXPECT_EQ(click.status.ok(), c.why.empty()) << c.name;
    // The reason is compared as a prefix, so a message may carry more detail at its end. For a
    // click that worked the prefix is empty and matches anything.
    EXPECT_EQ(click.status.message().substr(0, c.why.size()), c.why) << c.name;
    EXPECT_EQ(std::count(world.page.log.begin(), world.page.log.end(), "click " + control.expression), c.clicks)
        << c.name;
  }
  FakeWorld hung;
  open_chat(hung, "Hello");
  hung.page.hangs.insert("click " + hung.loc().footer_send_button.expression);
  EXPECT_EQ(click_to_send(hung.web, hung.loc().footer_send_button).status.kind(), Status::Kind::unresponsive);
}

TEST(SendClick, WaitsUntilTheBoxHoldsTheMessageAlone) {
  struct Case {
    const char* name;
    std::optional<std::string> box;
    bool needed;
    std::string why;
  };
  // Differences in white space do not matter: "Hello\nWorld " passes for "Hello World". Any other
  // text beside the message blocks the click, since it would be sent along with it. A missing box
  // is an error only when the text was typed into it.
  for (const Case& c : std::vector<Case>{
           {"the message", "Hello\nWorld ", true, ""},
           {"a draft beside it", "Hello World and see you", false, "(it holds other text)"},
           {"emptied", "", false, "(it is empty)"},
           {"not on the page, looked for on the way", std::nullopt, false, ""},
           {"not on the page, typed into", std::nullopt, true, "(it is not on the page)"},
       }) {
    FakeWorld world;
    open_chat(world, c.box.value_or(""));
    // A box shown at 0 ms and gone at 0 ms is not on the page by the time it is looked for, which
    // undoes what open_chat showed.
    if (!c.box) world.page.show(world.loc().compose_box, 0ms, 0ms);
    const auto before = ready_to_send(world.web, &world.loc().compose_box, "Hello World", c.needed);
    EXPECT_EQ(before.ok(), c.why.empty()) << c.name;
    if (before) {
      // The ids of the messages already in the chat are what prove_sent later leaves out when it
      // looks for a new one.
      EXPECT_EQ(before->ids, std::vector<std::string>{"staff"}) << c.name;
    } else {
      EXPECT_EQ(before.status().message(),
                "The box did not hold the message alone before the send click " + c.why)
          << c.name;
    }
  }
}

// What the conversation proves after a send click, and when: the page acts
// at once, late, or never, the message stays pending, the tab is taken.
TEST(SendProof, DecidesFromTheRecipientsOwnNewMessage) {
  using Stage = std::function<void(FakeWorld&, TimePoint)>;
  struct Case {
    const char* name;
    Expected expected;
    Stage stage;  // what the page does after the click at the given time
    Delivery text, files;
    std::string why;  // part of the description; empty: proved
    // Bounds on the time from click to verdict. The upper one is mostly 20 ms above the lower,
    // enough for one more look at the page but not for a needless wait.
    std::chrono::milliseconds from, to;
  };
  // Builds a stage in which a message shows some time after the click and is sent some time after
  // it shows. For example, 12000 ms and 0 ms mean shown and sent at 12 s. Without a sent time it
  // stays pending for good.
  const auto message = [](std::optional<std::string> text, std::string shown, std::chrono::milliseconds shows,
                          std::optional<std::chrono::milliseconds> sent) {
    return [=](FakeWorld& w, TimePoint click) {
      w.page.outgoing.push_back({"new-" + shown, text, shown, click + shows,
                                 sent ? click + shows + *sent : TimePoint::max()});
    };
  };
  const auto both = [](Stage a, Stage b) {
    return [=](FakeWorld& w, TimePoint click) {
      a(w, click);
      b(w, click);
    };
  };
  const auto box_emptied = [](FakeWorld& w, TimePoint) { w.page.text[w.loc().compose_box.expression].clear(); };
  const auto minutes = [](int m) { return std::chrono::milliseconds(std::chrono::minutes(m)); };
  const Expected text{"Hello", {}};
  const Expected file{std::nullopt, {"a.pdf"}};
  const Expected captioned{"Cap", {"a.pdf"}};
  // A part counts as sent when a new message holds it, is no longer pending and the box has let go
  // of it. It is not_sent when the page plainly did nothing, and not_known when the signs disagree
  // or run out, because sending again could then deliver it twice. A part that was not expected
  // stays not_sent.
  const std::vector<Case> cases{
      {"shown at once, sent 1.5 s later", text, both(message("Hello", "Hello", 0ms, 1500ms), box_emptied),
       Delivery::sent, Delivery::not_sent, "", 1500ms, 1520ms},
      {"shown 12 s after the click on a loaded PC", text, both(message("Hello", "Hello", 12000ms, 0ms), box_emptied),
       Delivery::sent, Delivery::not_sent, "", 12000ms, 12020ms},
      {"the box emptied 6 s late", text,
       [](FakeWorld& w, TimePoint click) {
         // The message is sent after 500 ms but its box stays until 6000 ms. Both signs are
         // needed, so the proof comes at the later time.
         w.page.outgoing.push_back({"new", "Hello", "Hello", click, click + 500ms});
         w.page.show(w.loc().compose_box, 0ms, 6000ms);
       },
       Delivery::sent, Delivery::not_sent, "", 6000ms, 6020ms},
      {"a message of the same text loaded late, the text still in its box", text,
       message("Hello", "Hello", 2000ms, 0ms), Delivery::not_known, Delivery::not_sent,
       "A new message with what was sent showed in the chat, but the message was still in its box", 30000ms,
       30020ms},
      {"an older message of the same text, still pending, and nothing new", text,
       [](FakeWorld& w, TimePoint) { w.page.outgoing.insert(w.page.outgoing.begin(), {"old", "Hello", "Hello", {}}); },
       Delivery::not_sent, Delivery::not_sent, "The page did not act on the send click: the message was still in its box",
       30000ms, 30020ms},
      {"nothing shown, the box emptied", text, box_emptied, Delivery::not_known, Delivery::not_sent,
       "No new message with what was sent showed in the chat within 30 seconds of the send click", 30000ms, 30020ms},
      {"pending for good", text, both(message("Hello", "Hello", 0ms, std::nullopt), box_emptied), Delivery::not_known,
       Delivery::not_sent, "The chat still showed the new message as not yet sent after 10 minutes", minutes(10),
       minutes(10) + 20ms},
      {"someone else's message meanwhile", text, message("See you", "See you", 0ms, 0ms), Delivery::not_sent,
       Delivery::not_sent, "the message was still in its box", 30000ms, 30020ms},
      {"the tab navigated while pending", text,
       both(message("Hello", "Hello", 0ms, std::nullopt),
            [](FakeWorld& w, TimePoint) { w.page.navigated_by_someone_else(2000ms, {}); }),
       Delivery::not_known, Delivery::not_sent, "navigated by something else", 2000ms, 2020ms},
      {"the page stopped answering looks", text, [](FakeWorld& w, TimePoint) { w.page.failures["script"] = "tab crashed"; },
       Delivery::not_known, Delivery::not_sent, "tab crashed", 0ms, 0ms},
      {"a file uploading for 20 s", file,
       [](FakeWorld& w, TimePoint click) {
         // The attachment preview closes at once, so what is left to wait for is the upload, which
         // ends after 20 s.
         w.page.show(w.loc().preview_send_icon, 0ms, 0ms);
         w.page.outgoing.push_back({"f", std::nullopt, "a.pdf", click, click + 20s});
       },
       Delivery::not_sent, Delivery::sent, "", 20000ms, 20020ms},
      {"the preview still open", file, [](FakeWorld& w, TimePoint) { w.page.show(w.loc().preview_send_icon); },
       Delivery::not_sent, Delivery::not_sent, "the attachment preview was still open", 30000ms, 30020ms},
      {"an upload that never ends", file,
       [](FakeWorld& w, TimePoint click) { w.page.outgoing.push_back({"f", std::nullopt, "a.pdf", click}); },
       Delivery::not_sent, Delivery::not_known, "after 30 minutes", minutes(30), minutes(30) + 20ms},
      {"the file without its caption", captioned,
       [](FakeWorld& w, TimePoint click) { w.page.outgoing.push_back({"f", std::nullopt, "a.pdf", click, click}); },
       Delivery::not_known, Delivery::sent, "No new message with what was sent", 30000ms, 30020ms},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    open_chat(world, "Hello");
    const webdriver::Locator& box = world.loc().compose_box;
    const auto before = ready_to_send(world.web, &box, "Hello", false);
    ASSERT_TRUE(before) << c.name;
    // No click is made here. The moment is noted, and the stage then plays what the page would do
    // after a click.
    const TimePoint click = world.clock.now();
    c.stage(world, click);
    // File cases pass no box, so the "Hello" that open_chat left in it does not count against
    // them, and they get the longer bound: 30 minutes for uploads against 10 for text.
    const Proof proof = prove_sent(world.web, *before, c.expected, c.expected.files.empty() ? &box : nullptr,
                                   c.expected.files.empty() ? waits::kPendingBound : waits::kUploadBound);
    EXPECT_EQ(proof.text, c.text) << c.name;
    EXPECT_EQ(proof.files, c.files) << c.name;
    EXPECT_EQ(proof.status.ok(), c.why.empty()) << c.name;
    // Searching for an empty reason succeeds at position 0, so proved cases pass this check too.
    EXPECT_NE(proof.status.message().find(c.why), std::string::npos) << c.name << ": " << proof.status.message();
    EXPECT_GE(world.clock.now() - click, c.from) << c.name;
    EXPECT_LE(world.clock.now() - click, c.to) << c.name;
  }
  FakeWorld hung;
  open_chat(hung, "Hello");
  const auto before = ready_to_send(hung.web, nullptr, "", false);
  ASSERT_TRUE(before);
  // Set after ready_to_send, so that the look before the click still works and the hang meets
  // prove_sent alone.
  hung.page.hangs.insert("script");
  EXPECT_EQ(prove_sent(hung.web, *before, Expected{"Hello", {}}, nullptr, waits::kPendingBound).status.kind(),
            Status::Kind::unresponsive);
}

TEST(AttachFiles, FocusesBeforeClickingTheClipAndTypesAllPathsAtOnce) {
  FakeWorld world;
  const Locators& loc = world.loc();
  world.page.show(loc.attach_clip);
  // The file input appears 300 ms after the click on the clip, so attach_files has to wait for it
  // instead of expecting it at once.
  world.page.on_click[loc.attach_clip.expression] = [&] { world.page.show(loc.image_file_input, 300ms); };
  ASSERT_TRUE(mark_document(world.web, "919876543210").ok());
  EXPECT_TRUE(attach_files(world.web, loc.image_file_input, {"C:\\srv\\a.png", "C:\\srv\\b.png"}).ok());
  // Both paths go into the input in a single entry, joined by a line break, so the files form one
  // selection.
  EXPECT_EQ(world.page.log, (std::vector<std::string>{"click " + loc.attach_clip.expression,
                                                      "keys " + loc.image_file_input.expression +
                                                          " C:\\srv\\a.png\nC:\\srv\\b.png"}));
  EXPECT_EQ(world.desktop.finds, 1);
}

TEST(AttachFiles, MissingClipFailsAfterSixtySeconds) {
  FakeWorld world;
  EXPECT_EQ(attach_files(world.web, world.loc().file_input, {"/a"}).kind(), Status::Kind::timed_out);
  EXPECT_EQ(world.clock.elapsed(), 60000ms);
  // The window is not even looked for while the clip is missing, so a page that is not ready does
  // not pull the browser to the front.
  EXPECT_EQ(world.desktop.finds, 0);
}

TEST(SetFocus, RestoresThenActivatesTheFirstMatchingWindow) {
  FakeWorld world;
  world.desktop.titles = {"Inbox - Mail", "(3) WhatsApp - Google Chrome", "WhatsApp - Google Chrome"};
  EXPECT_TRUE(set_focus(world.desktop).ok());
  // The ids here are positions in the list of titles: 1 is the first match, ahead of the equally
  // suitable 2. The unread count "(3)" in front of the title does not prevent the match.
  EXPECT_EQ(world.desktop.restored, std::vector<platform::WindowId>{1});
  EXPECT_EQ(world.desktop.activated, std::vector<platform::WindowId>{1});

  // A window that cannot be restored is not activated, so the count stays at 1 from the first
  // call, yet the result is still ok.
  world.desktop.restore_works = false;
  EXPECT_TRUE(set_focus(world.desktop).ok());
  EXPECT_EQ(world.desktop.activated.size(), 1u);

  // The site's name alone is not enough: the same page in another browser gives absent.
  world.desktop.titles = {"WhatsApp - Mozilla Firefox"};
  EXPECT_EQ(set_focus(world.desktop).kind(), Status::Kind::absent);
}

}  // namespace
}  // namespace tovikwap::testing

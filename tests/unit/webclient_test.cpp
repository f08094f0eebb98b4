#include <gtest/gtest.h>

#include "fakes.h"
#include "sending/focus.h"
#include "sending/message_text.h"
#include "sending/webclient.h"
#include "webdriver/wait.h"

namespace tovikwap::testing {
namespace {

TEST(TypeLines, EachPieceIsFollowedByShiftEnter) {
  struct Case {
    const char* text;
    std::vector<std::string> steps;
  };
  const std::string box = "keys box ";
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
    type_lines(page, webdriver::Element{"box"}, read_message(c.text).lines);
    EXPECT_EQ(page.log, c.steps) << c.text;
  }
}

TEST(TypeLines, StopsAtTheFirstFailure) {
  FakeClock clock;
  FakePage page(clock);
  page.failures["shift_enter"] = "element not interactable";
  EXPECT_THROW(type_lines(page, webdriver::Element{"box"}, {"a", "b"}), webdriver::Error);
  EXPECT_EQ(page.log, (std::vector<std::string>{"keys box a", "shift_enter"}));
}

TEST(InvalidNumberProbe, AnswersWithinFourSeconds) {
  struct Case {
    std::optional<std::chrono::milliseconds> notice_after;
    bool failing_client;
    bool invalid;
    std::chrono::milliseconds elapsed_at_most;
  };
  for (const Case& c : std::initializer_list<Case>{{700ms, false, true, 750ms},
                                                   {std::nullopt, false, false, 4000ms},
                                                   {4500ms, false, false, 4000ms},
                                                   {std::nullopt, true, false, 0ms}}) {
    FakeWorld world;
    if (c.notice_after) world.page.show(world.loc().invalid_number_notice, *c.notice_after);
    if (c.failing_client) world.page.failures["find " + world.loc().invalid_number_notice.expression] = "no session";
    EXPECT_EQ(is_invalid_number(world.web), c.invalid);
    EXPECT_LE(world.clock.elapsed(), c.elapsed_at_most);
    if (!c.invalid && !c.failing_client) {
      EXPECT_EQ(world.clock.elapsed(), 4000ms);
    }
  }
  FakeWorld hung;
  hung.page.hangs.insert("find " + hung.loc().invalid_number_notice.expression);
  EXPECT_THROW(is_invalid_number(hung.web), webdriver::UnresponsiveError);
}

// How each wait ends, and when, for the ways a page can behave while it
// shows a marker.
TEST(MarkerWaits, EndQuietOnlyWhenTheMarkerIsGone) {
  struct Case {
    const char* name;
    bool pending;  // wait_for_pending, else wait_for_upload with 5 s
    std::function<void(FakeWorld&, const webdriver::Locator&)> stage;
    std::string why;  // empty: the marker has gone
    std::chrono::milliseconds from, to;
  };
  const auto bound = [](std::chrono::minutes minutes) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(minutes);
  };
  const auto shown_for = [](std::chrono::milliseconds lasting) {
    return [lasting](FakeWorld& w, const webdriver::Locator& marker) { w.page.show(marker, 0ms, lasting); };
  };
  const std::vector<Case> cases{
      {"pending: never shown", true, [](FakeWorld&, const webdriver::Locator&) {}, "", 5000ms, 5050ms},
      {"pending: shown 7 s", true, shown_for(7000ms), "", 12000ms, 12050ms},
      {"pending: window missing", true,
       [](FakeWorld& w, const webdriver::Locator& marker) {
         w.page.show(marker);
         w.desktop.titles.clear();
       },
       "No window titled \"WhatsApp - Google Chrome\" is open", 0ms, 0ms},
      {"pending: ChromeDriver gone", true,
       [](FakeWorld& w, const webdriver::Locator& marker) {
         w.page.show(marker);
         w.page.failures["find " + marker.expression] = "ChromeDriver did not answer: connection refused";
       },
       "ChromeDriver did not answer: connection refused", 0ms, 50ms},
      {"pending: never goes", true, shown_for(bound(kPendingBound) + 60000ms),
       "the message was still pending after 10 minutes", bound(kPendingBound), bound(kPendingBound) + 50ms},
      {"upload: never shown", false, [](FakeWorld&, const webdriver::Locator&) {}, "", 5000ms, 5050ms},
      {"upload: shown 4 s", false, shown_for(4000ms), "", 9000ms, 9050ms},
      {"upload: ChromeDriver gone", false,
       [](FakeWorld& w, const webdriver::Locator& marker) {
         w.page.show(marker);
         w.page.failures["find " + marker.expression] = "chrome not reachable";
       },
       "chrome not reachable", 0ms, 50ms},
      {"upload: never ends", false, shown_for(bound(kUploadBound) + 60000ms),
       "the upload was still going after 30 minutes", bound(kUploadBound), bound(kUploadBound) + 50ms},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    world.page.round_trip = 1ms;
    const webdriver::Locator& marker = c.pending ? world.loc().pending_marker : world.loc().upload_cancel_icon;
    c.stage(world, marker);
    const platform::Status got = c.pending ? wait_for_pending(world.web) : wait_for_upload(world.web, std::chrono::seconds(5));
    EXPECT_EQ(got.ok(), c.why.empty()) << c.name;
    EXPECT_EQ(got.message(), c.why) << c.name;
    EXPECT_GE(world.clock.elapsed(), c.from) << c.name;
    EXPECT_LE(world.clock.elapsed(), c.to) << c.name;
  }
}

TEST(MarkerWaits, PassOnABrowserThatStoppedAnswering) {
  for (bool pending : {true, false}) {
    FakeWorld world;
    const webdriver::Locator& marker = pending ? world.loc().pending_marker : world.loc().upload_cancel_icon;
    world.page.show(marker);
    world.page.hangs.insert("find " + marker.expression);
    EXPECT_THROW(pending ? wait_for_pending(world.web) : wait_for_upload(world.web, std::chrono::seconds(3)),
                 webdriver::UnresponsiveError)
        << pending;
  }
}

// Without a pause after a look that found the marker, a wait would send
// requests back to back while the marker shows.
TEST(MarkerWaits, LookAgainOnlyAfterThePollInterval) {
  for (bool pending : {true, false}) {
    FakeWorld world;
    world.page.round_trip = 1ms;
    const webdriver::Locator& marker = pending ? world.loc().pending_marker : world.loc().upload_cancel_icon;
    world.page.show(marker, 0ms, 2000ms);
    const platform::Status got = pending ? wait_for_pending(world.web) : wait_for_upload(world.web, std::chrono::seconds(5));
    EXPECT_TRUE(got.ok());
    // 2 s shown, then one quiet wait of 5 s, each look 20 ms apart; a look
    // for a pending message finds with each of its two markers.
    EXPECT_LE(world.page.finds, (2000 / 20 + 5000 / 20 + 2) * (pending ? 2 : 1)) << pending;
    EXPECT_GE(world.clock.elapsed(), 7000ms);
  }
}

TEST(AttachFiles, FocusesBeforeClickingTheClipAndTypesAllPathsAtOnce) {
  FakeWorld world;
  const Locators& loc = world.loc();
  world.page.show(loc.attach_clip);
  world.page.on_click[loc.attach_clip.expression] = [&] { world.page.show(loc.image_file_input, 300ms); };
  ASSERT_TRUE(mark_document(world.web, "919876543210").ok());
  EXPECT_TRUE(attach_files(world.web, loc.image_file_input, {"C:\\srv\\a.png", "C:\\srv\\b.png"}).ok());
  EXPECT_EQ(world.page.log, (std::vector<std::string>{"click " + loc.attach_clip.expression,
                                                      "keys " + loc.image_file_input.expression +
                                                          " C:\\srv\\a.png\nC:\\srv\\b.png"}));
  EXPECT_EQ(world.desktop.finds, 1);
}

TEST(AttachFiles, MissingClipFailsAfterSixtySeconds) {
  FakeWorld world;
  EXPECT_THROW((void)attach_files(world.web, world.loc().file_input, {"/a"}), webdriver::TimeoutError);
  EXPECT_EQ(world.clock.elapsed(), 60000ms);
  EXPECT_EQ(world.desktop.finds, 0);
}

TEST(SetFocus, RestoresThenActivatesTheFirstMatchingWindow) {
  FakeWorld world;
  world.desktop.titles = {"Inbox - Mail", "(3) WhatsApp - Google Chrome", "WhatsApp - Google Chrome"};
  set_focus(world.desktop);
  EXPECT_EQ(world.desktop.restored, std::vector<platform::WindowId>{1});
  EXPECT_EQ(world.desktop.activated, std::vector<platform::WindowId>{1});

  world.desktop.restore_works = false;
  set_focus(world.desktop);
  EXPECT_EQ(world.desktop.activated.size(), 1u);

  world.desktop.titles = {"WhatsApp - Mozilla Firefox"};
  EXPECT_THROW(set_focus(world.desktop), FocusError);
}

}  // namespace
}  // namespace tovikwap::testing

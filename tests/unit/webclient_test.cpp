#include <gtest/gtest.h>

#include "fakes.h"
#include "sending/webclient.h"
#include "webdriver/wait.h"

namespace tovikwap::testing {
namespace {

TEST(SendAddress, KeepsEncodedTextAndEncodesWhatWouldChangeTheAddress) {
  EXPECT_EQ(send_address("919876543210"), "https://web.whatsapp.com/send?phone=919876543210");
  struct Case {
    const char* text;
    const char* query;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Hello%0aWorld", "Hello%0aWorld"},
           {"Caf%C3%A9+%26+more", "Caf%C3%A9+%26+more"},
           {"", ""},
           {"a&phone=1#x", "a%26phone=1%23x"},
           {"100% sure", "100%25%20sure"},
           {"%zz%4", "%25zz%254"},
           {"tab\there", "tab%09here"},
           {"caf\xC3\xA9", "caf%C3%A9"},
           {"<b>\"q\"</b>", "%3Cb%3E%22q%22%3C/b%3E"}}) {
    EXPECT_EQ(send_address("919876543210", std::string(c.text)),
              std::string("https://web.whatsapp.com/send?phone=919876543210&text=") + c.query)
        << c.text;
  }
}

TEST(FileListValue, JoinsPathsInThePlatformsForm) {
  using platform::PathStyle;
  const std::vector<std::string> two{"C:/docs/a.pdf", "C:/docs/b.png"};
  EXPECT_EQ(file_list_value(two, PathStyle::windows), "C:\\docs\\a.pdf\nC:\\docs\\b.png");
  EXPECT_EQ(file_list_value({"C:/docs/a.pdf"}, PathStyle::windows), "C:\\docs\\a.pdf");
  EXPECT_EQ(file_list_value({}, PathStyle::windows), "");
  EXPECT_EQ(file_list_value({"/srv/a b.pdf", "/srv/c.png"}, PathStyle::posix), "/srv/a b.pdf\n/srv/c.png");
  EXPECT_EQ(file_list_pieces(two, PathStyle::windows),
            (std::vector<std::string>{"C:\\docs\\a.pdf", "\n", "C:\\docs\\b.png"}));
}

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
           {"%0a", {"shift_enter", "shift_enter"}}}) {
    FakeClock clock;
    FakePage page(clock);
    type_lines(page, webdriver::Element{"box"}, c.text);
    EXPECT_EQ(page.log, c.steps) << c.text;
  }
}

TEST(TypeLines, StopsAtTheFirstFailure) {
  FakeClock clock;
  FakePage page(clock);
  page.failures["shift_enter"] = "element not interactable";
  EXPECT_THROW(type_lines(page, webdriver::Element{"box"}, "a%0ab"), webdriver::Error);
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
    EXPECT_EQ(is_invalid_number(world.env, world.page), c.invalid);
    EXPECT_LE(world.clock.elapsed(), c.elapsed_at_most);
    if (!c.invalid && !c.failing_client) {
      EXPECT_EQ(world.clock.elapsed(), 4000ms);
    }
  }
}

TEST(WaitForPending, EndsAfterTheFirstQuietFiveSeconds) {
  FakeWorld world;
  world.page.round_trip = 1ms;
  world.page.show(world.loc().pending_marker, 0ms, 7000ms);
  wait_for_pending(world.env, world.page);
  EXPECT_GE(world.clock.elapsed(), 12000ms);
  EXPECT_LE(world.clock.elapsed(), 12050ms);
  EXPECT_GT(world.desktop.finds, 1);
}

TEST(WaitForPending, EndsAtOnceWhenTheWindowIsMissing) {
  FakeWorld world;
  world.desktop.titles.clear();
  world.page.show(world.loc().pending_marker);
  wait_for_pending(world.env, world.page);
  EXPECT_EQ(world.clock.elapsed(), 0ms);
  EXPECT_EQ(world.page.finds, 0);
}

TEST(WaitForPending, AMarkerThatNeverGoesIsGivenUpAfterTheBound) {
  FakeWorld world;
  world.page.round_trip = 2ms;
  world.page.show(world.loc().pending_marker);
  wait_for_pending(world.env, world.page);
  EXPECT_GE(world.clock.elapsed(), std::chrono::duration_cast<std::chrono::milliseconds>(kPendingBound));
  EXPECT_LE(world.clock.elapsed(), std::chrono::duration_cast<std::chrono::milliseconds>(kPendingBound) + 50ms);
}

TEST(WaitForUpload, EndsAfterAQuietWaitOfTheGivenLength) {
  FakeWorld world;
  wait_for_upload(world.env, world.page, 3);
  EXPECT_EQ(world.clock.elapsed(), 3000ms);

  FakeWorld uploading;
  uploading.page.round_trip = 1ms;
  uploading.page.show(uploading.loc().upload_cancel_icon, 0ms, 4000ms);
  wait_for_upload(uploading.env, uploading.page, 5);
  EXPECT_GE(uploading.clock.elapsed(), 9000ms);
  EXPECT_LE(uploading.clock.elapsed(), 9050ms);

  FakeWorld stuck;
  stuck.page.round_trip = 2ms;
  stuck.page.show(stuck.loc().upload_cancel_icon);
  wait_for_upload(stuck.env, stuck.page, 5);
  EXPECT_LE(stuck.clock.elapsed(), std::chrono::duration_cast<std::chrono::milliseconds>(kUploadBound) + 50ms);
}

TEST(AttachFiles, FocusesBeforeClickingTheClipAndTypesAllPathsAtOnce) {
  FakeWorld world;
  const Locators& loc = world.loc();
  world.page.show(loc.attach_clip);
  world.page.on_click[loc.attach_clip.expression] = [&] { world.page.show(loc.image_file_input, 300ms); };
  attach_files(world.env, world.page, loc.image_file_input, {"C:\\srv\\a.png", "C:\\srv\\b.png"});
  EXPECT_EQ(world.page.log, (std::vector<std::string>{"click " + loc.attach_clip.expression,
                                                      "keys " + loc.image_file_input.expression +
                                                          " C:\\srv\\a.png\nC:\\srv\\b.png"}));
  EXPECT_EQ(world.desktop.finds, 1);
}

TEST(AttachFiles, MissingClipFailsAfterSixtySeconds) {
  FakeWorld world;
  EXPECT_THROW(attach_files(world.env, world.page, world.loc().file_input, {"/a"}), webdriver::TimeoutError);
  EXPECT_EQ(world.clock.elapsed(), 60000ms);
  EXPECT_EQ(world.desktop.finds, 0);
}

TEST(Locators, BuildsDifferOnlyInTheTwoBoxes) {
  const Locators& one = locators_for_build(1);
  const Locators& two = locators_for_build(2);
  EXPECT_EQ(one.footer_send_button.expression, R"(//*[@id="main"]/footer/div[1]/div/span/div/div[2]/div[2]/button)");
  EXPECT_EQ(two.message_box.expression,
            "//div[contains(@class, 'copyable-text selectable-text') and contains(@data-tab, '9')]");
  EXPECT_NE(one.message_box, two.message_box);
  EXPECT_NE(one.caption_box, two.caption_box);
  Locators same = two;
  same.message_box = one.message_box;
  same.caption_box = one.caption_box;
  EXPECT_EQ(same, one);
}

}  // namespace
}  // namespace tovikwap::testing

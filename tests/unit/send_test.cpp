#include <gtest/gtest.h>

#include "happy_page.h"
#include "sending/send.h"

namespace tovikwap::testing {
namespace {

const std::string kNumber = "919876543210";
const std::string kOther = "910123456789";

const std::set<std::string> kFiles{"C:\\srv\\a.pdf", "C:\\srv\\b.png", "C:\\srv\\a.png"};

// The happy web client, with the test's files on disk.
void happy(FakeWorld& world) {
  make_happy(world);
  world.files.existing = kFiles;
}

// What a recipient's turn left on the two channels, in order.
std::vector<std::string> channels(const FakeWorld& world) {
  std::vector<std::string> got;
  for (const auto& line : world.transcript.lines) {
    if (line.rfind("log: ", 0) == 0 || line.rfind("out: ", 0) == 0) got.push_back(line);
  }
  return got;
}

std::string timeout(const webdriver::Locator& locator, int seconds) {
  return "Timed out after " + std::to_string(seconds) + " seconds waiting for the element located by " +
         locator.describe() + " to be present";
}

bool clicked(const FakeWorld& world, const webdriver::Locator& locator) {
  const auto& log = world.page.log;
  return std::find(log.begin(), log.end(), "click " + locator.expression) != log.end();
}

// Makes one chat (by the number in the address) lack an element or reject
// the number.
void for_number(FakeWorld& world, const std::string& number, std::function<void()> change) {
  const auto happy = world.page.on_navigate;
  world.page.on_navigate = [&world, number, happy, change](const std::string& url) {
    happy(url);
    if (url.find("phone=" + number) != std::string::npos) change();
  };
}

void never(FakeWorld& world, const std::string& number, const webdriver::Locator& locator) {
  for_number(world, number, [&world, &locator] { world.page.show(locator, 0ms, 0ms); });
}

void invalid(FakeWorld& world, const std::string& number) {
  for_number(world, number, [&world] {
    world.page.clear();
    world.page.show(world.loc().invalid_number_notice, 500ms);
  });
}

// ---- text ----

void send_texts(FakeWorld& world, std::vector<std::string> numbers) {
  std::vector<std::string> texts(numbers.size(), "Hello%0aWorld");
  send_text_msg(world.env, world.page, numbers, texts, "");
}

TEST(TextSending, DeliversAndWaitsTheFloorOfTheWebClient) {
  FakeWorld world;
  happy(world);
  send_texts(world, {kNumber});
  EXPECT_EQ(channels(world), std::vector<std::string>{"out: success"});
  EXPECT_EQ(world.page.log.front(), "navigate https://web.whatsapp.com/send?phone=919876543210&text=Hello%0aWorld");
  EXPECT_TRUE(clicked(world, world.loc().footer_send_button));
  // 4 s probe, 1 s pause, one quiet 5 s pending wait.
  EXPECT_GE(world.clock.elapsed(), 10000ms);
  EXPECT_LE(world.clock.elapsed(), 10100ms);
}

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
  EXPECT_EQ(channels(world),
            (std::vector<std::string>{"log: Error - Some error occured while sending a text message! Either internet "
                                      "issue or wrong Whatsapp number : 9876543210 !",
                                      "out: Some error Occurred! for number 9876543210 ",
                                      "out: " + timeout(world.loc().footer_send_button, 60), "out: error"}));
  // The pending wait still ran once.
  EXPECT_GE(world.clock.elapsed(), 69000ms);
}

TEST(TextSending, MissingWindowLeavesTheButtonUnclicked) {
  FakeWorld world;
  happy(world);
  world.desktop.titles.clear();
  send_texts(world, {kNumber});
  EXPECT_FALSE(clicked(world, world.loc().footer_send_button));
  const auto got = channels(world);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2], "out: No window titled \"WhatsApp - Google Chrome\" is open");
  EXPECT_EQ(got[3], "out: error");
}

TEST(TextSending, NavigationFailureIsReportedAndTheNextRecipientFollows) {
  FakeWorld world;
  happy(world);
  int navigations = 0;
  const auto happy = world.page.on_navigate;
  world.page.on_navigate = [&](const std::string& url) {
    if (++navigations == 1) throw webdriver::Error("unknown error: net::ERR_INTERNET_DISCONNECTED");
    happy(url);
  };
  send_texts(world, {kNumber, kOther});
  EXPECT_EQ(channels(world),
            (std::vector<std::string>{
                "log: Error - Some Error Occured while sending a text message! Could be an internet issue!",
                "out: unknown error: net::ERR_INTERNET_DISCONNECTED",
                "log: Error - unknown error: net::ERR_INTERNET_DISCONNECTED", "out: Some error Occurred!",
                "out: error", "out: success"}));
}

// ---- file ----

// The report of a file turn whose preview never let it send, for kNumber.
std::vector<std::string> inner_file_failure(const std::string& why) {
  return {"log: Error - Some error occured while sending a file! Either internet issue or wrong Whatsapp Number : "
          "9876543210 !",
          "out: Some error occured while sending a file! Either internet issue or wrong Whatsapp Number!",
          "out: " + why, "out: error"};
}

TEST(FileSending, Outcomes) {
  struct Case {
    const char* name;
    std::function<void(FakeWorld&)> stage;
    std::function<std::vector<std::string>(const Locators&)> expected;
    Flow flow;
  };
  const std::string outer = "log: Error - Some Error Occured while sending a file! Could be an internet issue!";
  const std::vector<Case> cases{
      {"delivered", [](FakeWorld&) {}, [](const Locators&) { return std::vector<std::string>{"out: success"}; },
       Flow::go_on},
      {"rejected number", [](FakeWorld& w) { invalid(w, kNumber); },
       [](const Locators&) {
         return std::vector<std::string>{"log: Error - Invalid Phone Number",
                                         "out: Error - Invalid phone number 919876543210", "out: error"};
       },
       Flow::stop},
      {"preview send icon never shows", [](FakeWorld& w) { never(w, kNumber, w.loc().preview_send_icon); },
       [](const Locators& loc) { return inner_file_failure(timeout(loc.preview_send_icon, 60)); }, Flow::stop},
      {"attach clip never shows", [](FakeWorld& w) { never(w, kNumber, w.loc().attach_clip); },
       [&outer](const Locators& loc) {
         return std::vector<std::string>{outer, "out: Some Error Occurred!!", "out: " + timeout(loc.attach_clip, 60),
                                         "out: error"};
       },
       Flow::stop},
      {"navigation fails", [](FakeWorld& w) { w.page.failures["navigate"] = "disconnected: not connected to DevTools"; },
       [&outer](const Locators&) {
         return std::vector<std::string>{outer, "out: Some Error Occurred!!",
                                         "out: disconnected: not connected to DevTools", "out: error"};
       },
       Flow::stop},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    happy(world);
    c.stage(world);
    EXPECT_EQ(send_file(world.env, world.page, kNumber, {"C:\\srv\\a.pdf", "C:\\srv\\b.png"}, ""), c.flow) << c.name;
    EXPECT_EQ(channels(world), c.expected(world.loc())) << c.name;
  }
}

// ---- file_multiple ----

RecipientMap two_recipients() {
  RecipientMap map;
  map.fresh_list(kNumber).push_back("C:\\srv\\a.pdf");
  map.fresh_list(kOther).push_back("C:\\srv\\b.png");
  return map;
}

std::vector<std::string> multiple_outer(const std::string& number, const std::string& why) {
  return {"log: Error - Some error occured while sending a file! Either internet issue or wrong Whatsapp number : " +
              number + " !",
          "out: Check if " + number + " is a valid Whatsapp Number or not!", "out: " + why, "out: error"};
}

TEST(FileMultipleSending, EachRecipientHasItsOwnOutcome) {
  struct Case {
    const char* name;
    std::function<void(FakeWorld&)> stage;
    std::function<std::vector<std::string>(const Locators&)> first;
  };
  const std::vector<Case> cases{
      {"rejected number", [](FakeWorld& w) { invalid(w, kNumber); },
       [](const Locators&) {
         return std::vector<std::string>{"log: Error - Invalid Phone Number", "out: Error - Invalid Phone Number",
                                         "out: error"};
       }},
      {"attach clip never shows", [](FakeWorld& w) { never(w, kNumber, w.loc().attach_clip); },
       [](const Locators& loc) { return multiple_outer(kNumber, timeout(loc.attach_clip, 60)); }},
      {"preview send icon never shows", [](FakeWorld& w) { never(w, kNumber, w.loc().preview_send_icon); },
       [](const Locators& loc) { return inner_file_failure(timeout(loc.preview_send_icon, 60)); }},
      {"navigation fails",
       [](FakeWorld& w) {
         const auto happy = w.page.on_navigate;
         w.page.on_navigate = [&w, happy](const std::string& url) {
           if (url.find(kNumber) != std::string::npos) throw webdriver::Error("timeout: Timed out receiving message");
           happy(url);
         };
       },
       [](const Locators&) { return multiple_outer(kNumber, "timeout: Timed out receiving message"); }},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    happy(world);
    c.stage(world);
    send_file_multiple(world.env, world.page, "ignored", two_recipients(), "");
    auto expected = c.first(world.loc());
    expected.push_back("out: success");
    EXPECT_EQ(channels(world), expected) << c.name;
  }
}

// Each click on the preview's send icon starts an upload of two seconds.
void uploads_take_two_seconds(FakeWorld& world) {
  happy(world);
  world.page.round_trip = 1ms;
  world.page.on_click[world.loc().preview_send_icon.expression] = [&world] {
    world.page.show(world.loc().upload_cancel_icon, 0ms, 2000ms);
  };
}

TEST(FileSending, WaitsForTheUploadBeforeReportingSuccess) {
  FakeWorld world;
  uploads_take_two_seconds(world);
  EXPECT_EQ(send_file(world.env, world.page, kNumber, {"C:\\srv\\a.pdf"}, ""), Flow::go_on);
  EXPECT_EQ(channels(world), std::vector<std::string>{"out: success"});
  // 4 s probe, 2 s upload, one quiet 5 s wait.
  EXPECT_GE(world.clock.elapsed(), 11000ms);
  EXPECT_LE(world.clock.elapsed(), 11100ms);
}

TEST(FileMultipleSending, WaitsForTheUploadBeforeTheNextRecipient) {
  FakeWorld world;
  uploads_take_two_seconds(world);
  send_file_multiple(world.env, world.page, "ignored", two_recipients(), "");
  EXPECT_EQ(channels(world), (std::vector<std::string>{"out: success", "out: success"}));
  // Per recipient: 4 s probe, 2 s upload, one quiet 5 s wait.
  EXPECT_GE(world.clock.elapsed(), 22000ms);
  EXPECT_LE(world.clock.elapsed(), 22200ms);
}

// ---- mix and mix_combined ----

std::vector<std::string> mix_inner() {
  return {"log: Error - Some error occured while sending a file! Either internet issue or wrong Whatsapp Number : "
          "9876543210 !",
          "out: Some error occured while sending a file! Either internet issue or wrong Whatsapp Number!",
          "out: error"};
}

std::vector<std::string> mix_outer() {
  return {"log: Error - Some error occured while sending a file! Either internet issue or wrong Whatsapp number : "
          "919876543210 !",
          "out: Check if 919876543210 is a valid Whatsapp Number or not!", "out: error"};
}

TEST(MixSending, Outcomes) {
  struct Case {
    const char* name;
    std::function<void(FakeWorld&)> stage;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"delivered", [](FakeWorld&) {}, {"out: success"}},
      {"rejected number", [](FakeWorld& w) { invalid(w, kNumber); },
       {"log: Error - Invalid Phone Number", "out: Error - Invalid phone number 919876543210", "out: error"}},
      {"message box never shows", [](FakeWorld& w) { never(w, kNumber, w.loc().message_box); }, mix_inner()},
      {"send button never shows", [](FakeWorld& w) { never(w, kNumber, w.loc().footer_send_button); }, mix_inner()},
      {"window missing before the clip is clicked", [](FakeWorld& w) { w.desktop.titles = {}; }, mix_outer()},
      {"attach clip never shows", [](FakeWorld& w) { never(w, kNumber, w.loc().attach_clip); }, mix_outer()},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    happy(world);
    c.stage(world);
    send_mix(world.env, world.page, kNumber, {"C:\\srv\\a.pdf"}, "Hi%0athere");
    EXPECT_EQ(channels(world), c.expected) << c.name;
  }
}

TEST(MixSending, TypesTheMessageAfterTheFileAndSendsIt) {
  FakeWorld world;
  happy(world);
  const Locators& loc = world.loc();
  send_mix(world.env, world.page, kNumber, {"C:\\srv\\a.pdf"}, "Hi%0athere");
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
  world.files.existing = kFiles;
  world.page.failures["navigate"] = "unknown error: net::ERR_NAME_NOT_RESOLVED";
  send_mix(world.env, world.page, kNumber, {"C:\\srv\\a.pdf"}, "m");
  auto expected = mix_outer();
  expected.insert(expected.end() - 1, "out: unknown error: net::ERR_NAME_NOT_RESOLVED");
  EXPECT_EQ(channels(world), expected);
}

TEST(MixCombinedSending, Outcomes) {
  struct Case {
    const char* name;
    std::function<void(FakeWorld&)> stage;
    std::vector<std::string> expected;
    bool preview_clicked;
  };
  const std::vector<Case> cases{
      {"delivered", [](FakeWorld&) {}, {"out: success"}, true},
      {"caption box never shows", [](FakeWorld& w) { never(w, kNumber, w.loc().caption_box); }, mix_outer(), false},
      {"preview send icon never shows", [](FakeWorld& w) { never(w, kNumber, w.loc().preview_send_icon); },
       mix_inner(), false},
      {"image input never shows", [](FakeWorld& w) { never(w, kNumber, w.loc().image_file_input); }, mix_outer(),
       false},
  };
  for (const Case& c : cases) {
    FakeWorld world(2);
    happy(world);
    c.stage(world);
    send_mix_combined(world.env, world.page, kNumber, {"C:\\srv\\a.png"}, "Cap%0aline");
    EXPECT_EQ(channels(world), c.expected) << c.name;
    EXPECT_EQ(clicked(world, world.loc().preview_send_icon), c.preview_clicked) << c.name;
  }
}

TEST(MixCombinedSending, CaptionIsCompleteBeforeTheSendClick) {
  FakeWorld world(2);
  happy(world);
  const Locators& loc = world.loc();
  send_mix_combined(world.env, world.page, kNumber, {"C:\\srv\\a.png"}, "Cap%0aline");
  EXPECT_EQ(world.page.log,
            (std::vector<std::string>{"navigate https://web.whatsapp.com/send?phone=919876543210",
                                      "click " + loc.attach_clip.expression,
                                      "keys " + loc.image_file_input.expression + " C:\\srv\\a.png",
                                      "keys " + loc.caption_box.expression + " Cap", "shift_enter",
                                      "keys " + loc.caption_box.expression + " line", "shift_enter",
                                      "click " + loc.preview_send_icon.expression}));
}

}  // namespace
}  // namespace tovikwap::testing

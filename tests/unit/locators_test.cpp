/*
 * Checks how the locators for a build are put together: a built-in table for builds 1 and 2, JSON
 * text laid over it, and a load that reads this text from a file. The built-in table is the
 * yardstick, as whatever an override does not name must still equal it. An unusable override
 * changes nothing: the parser returns a status, and the loader turns it into a problem beside the
 * untouched built-in table. Messages about the content start with the file's path and, where an
 * entry is at fault, its dotted place in the JSON.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "sending/locators.h"

namespace tovikwap::testing {
namespace {

TEST(Locators, TheBuiltInTableGivesEveryLocatorToBothBuilds) {
  for (int build : {1, 2}) {
    const Locators& locators = locators_for_build(build);
    // The list is written out by hand, so a locator added to the table is checked here only once
    // it is added to this list too.
    for (const auto* locator : {&locators.chat_list, &locators.login_qr_code, &locators.invalid_number_notice,
                                &locators.footer_send_button, &locators.pending_marker, &locators.pending_icon,
                                &locators.attach_clip, &locators.file_input, &locators.image_file_input,
                                &locators.preview_send_icon, &locators.upload_cancel_icon, &locators.message_box,
                                &locators.caption_box, &locators.compose_box, &locators.outgoing_message,
                                &locators.message_id, &locators.message_text, &locators.message_sent}) {
      EXPECT_FALSE(locator->expression.empty()) << build;
    }
  }
  // One locator that differs between the builds and one that they share: together they show that
  // the build number selects, and that it does not change everything.
  EXPECT_NE(locators_for_build(1).message_box, locators_for_build(2).message_box);
  EXPECT_EQ(locators_for_build(1).pending_icon, locators_for_build(2).pending_icon);
}

TEST(Locators, AnOverrideFileReplacesWhatItNamesForItsBuild) {
  const std::string file = "/opt/tovikwap/locators.json";
  // The text is passed in and the path is only recorded and used in messages, so no such file has
  // to exist. Both builds name message_box here, and for build 2 only "//b2" may get through.
  const auto set = override_locators(2, file, R"({
    "every_build": {"pending_icon": ["css selector", "span[data-icon=clock]"]},
    "by_build": {"1": {"message_box": ["xpath", "//b1"]}, "2": {"message_box": ["xpath", "//b2"]}}
  })");
  ASSERT_TRUE(set) << set.status().message();
  EXPECT_EQ(set->locators.pending_icon, (webdriver::Locator{webdriver::Locator::By::css, "span[data-icon=clock]"}));
  EXPECT_EQ(set->locators.message_box, (webdriver::Locator{webdriver::Locator::By::xpath, "//b2"}));
  // An entry the file leaves out keeps its built-in value for the build asked for.
  EXPECT_EQ(set->locators.caption_box, locators_for_build(2).caption_box);
  // The names of every_build come before those of by_build; sorted by name, message_box would be
  // first.
  EXPECT_EQ(set->overridden, (std::vector<std::string>{"pending_icon", "message_box"}));
  EXPECT_EQ(set->override_file, file);
  EXPECT_EQ(set->build, 2);
}

TEST(Locators, AnUnusableOverrideFileIsRefusedNamingTheEntry) {
  struct Case {
    const char* text;
    std::string why;
  };
  // Columns start at 1. In the first syntax error the comma after the list is column 57 and the
  // brace it wrongly leads to is 58. In the second, the stray 2 is the 25th character but the 26th
  // byte, since "é" takes two bytes. Input that ends too early is placed one past its last
  // character, so a lone "{" gives column 2.
  for (const Case& c : std::initializer_list<Case>{
           {"[\"every_build\"]", "it is not a JSON object"},
           // A syntax error is placed as an editor shows it; columns count
           // characters, the "é" one.
           {"{\n  \"every_build\": {\"chat_list\": [\"css selector\", \"#side\"],}\n}",
            "a JSON syntax error at line 2, column 58: syntax error while parsing object key - unexpected '}'; "
            "expected string literal"},
           {"{\"every_build\": {\"é\": 1 2}}",
            "a JSON syntax error at line 1, column 25: syntax error while parsing object - unexpected number "
            "literal; expected '}'"},
           {"{", "a JSON syntax error at line 1, column 2: syntax error while parsing object key - unexpected end of "
                 "input; expected string literal"},
           {R"({"every_build": {"send_button": ["xpath", "//b"]}})",
            "every_build.send_button: the program uses no locator of that name"},
           {R"({"every_build": {"chat_list": ["id", "side"]}})",
            "every_build.chat_list: \"id\" is no strategy; use \"xpath\" or \"css selector\""},
           {R"({"every_build": {"chat_list": "#side"}})",
            "every_build.chat_list: a locator is [\"xpath\" or \"css selector\", \"expression\"]"},
           {R"({"every_build": {"chat_list": ["xpath", ""]}})", "every_build.chat_list: the expression is empty"},
           {R"({"by_build": {"2": {"caption_box": ["xpat", "//c"]}}})",
            "by_build.2.caption_box: \"xpat\" is no strategy; use \"xpath\" or \"css selector\""},
           {R"({"every_build": {"message_id": ["css selector", "[data-id]"]}})",
            "every_build.message_id: a message's identity is an \"xpath\" that yields a value"},
           {R"({"by_build": {"3": {}}})", "by_build.3: there are builds 1 and 2"},
           {R"({"locators": {}})", "locators: the table has every_build and by_build"},
       }) {
    // Build 1 is asked for in each case, yet the bad strategy under by_build.2 is refused as well:
    // the part for the other build is checked too, so a mistake there shows whichever build is
    // running.
    const auto set = override_locators(1, "/x/locators.json", c.text);
    ASSERT_FALSE(set) << c.text;
    EXPECT_EQ(set.status().message(), "/x/locators.json: " + c.why) << c.text;
  }
}

TEST(Locators, LoadedOnceFromBesideTheProgram) {
  FakeFileSystem files;
  const bool windows = platform::native_path_style() == platform::PathStyle::windows;
  const std::string file = files.folder + (windows ? "\\" : "/") + "locators.json";
  // Having no file is the normal case and no problem: the built-in table is used and the file name
  // stays empty.
  LocatorSet set = load_locators(files, 1);
  EXPECT_TRUE(set.problem.ok());
  EXPECT_TRUE(set.override_file.empty());
  EXPECT_EQ(set.locators, locators_for_build(1));

  files.put(file, R"({"every_build": {"chat_list": ["css selector", "#pane-side"]}})");
  set = load_locators(files, 1);
  EXPECT_EQ(set.override_file, file);
  EXPECT_EQ(set.locators.chat_list.expression, "#pane-side");

  // This replaces the good file. The load must report the unknown name and return to the whole
  // built-in table, with nothing left of the "#pane-side" read before.
  files.put(file, R"({"every_build": {"chat": ["css selector", "#side"]}})");
  set = load_locators(files, 1);
  EXPECT_EQ(set.problem.message(), file + ": every_build.chat: the program uses no locator of that name");
  EXPECT_EQ(set.locators, locators_for_build(1));

  // A file that is there but cannot be read is a problem, unlike a missing one, and the file
  // system's message is passed on without a second path in front.
  files.fail(FakeFileSystem::Operation::read, file, "cannot open " + file + ": Permission denied");
  EXPECT_EQ(load_locators(files, 1).problem.message(), "cannot open " + file + ": Permission denied");
}

}  // namespace
}  // namespace tovikwap::testing

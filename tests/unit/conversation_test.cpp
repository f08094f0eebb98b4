/*
 * Checks how a list of outgoing messages is read after a send, using hand-built messages with no
 * page or clock behind them. The small helpers build messages in the two states the tests need and
 * reduce results to ids. The first test settles which messages count as new against a baseline of
 * known ids. The second relies on that split: it puts one known message in front and checks what
 * the rest prove about the expected text and files.
 */
#include <gtest/gtest.h>

#include "sending/conversation.h"

namespace tovikwap::testing {
namespace {

// An empty `shown` is filled from `text`, and this copy has to be made before `text` is moved into
// the result. With neither given, as for an image without name or caption, `shown` stays empty.
OutgoingMessage sent(std::string id, std::optional<std::string> text, std::string shown = "") {
  if (shown.empty() && text) shown = *text;
  return {std::move(id), std::move(text), std::move(shown), false, true};
}

OutgoingMessage pending(std::string id, std::optional<std::string> text, std::string shown = "") {
  OutgoingMessage message = sent(std::move(id), std::move(text), std::move(shown));
  message.pending = true;
  message.sent = false;
  return message;
}

std::vector<std::string> ids(const std::vector<const OutgoingMessage*>& messages) {
  std::vector<std::string> out;
  for (const auto* message : messages) out.push_back(message->id);
  return out;
}

TEST(Conversation, NewMessagesAreThoseAfterTheNewestKnownOne) {
  struct Case {
    const char* name;
    std::vector<std::string> before, now, fresh;
  };
  // Order decides, not mere absence from the baseline: with a, b known and x, y, a, b, c on the
  // page, x and y are unknown too, but they stand before b, the newest known one, so only c is
  // new.
  for (const Case& c : std::vector<Case>{
           {"one new", {"a", "b"}, {"a", "b", "c"}, {"c"}},
           {"an empty chat", {}, {"c", "d"}, {"c", "d"}},
           {"older history loaded above", {"a", "b"}, {"x", "y", "a", "b", "c"}, {"c"}},
           {"the oldest scrolled out of the page", {"a", "b"}, {"b", "c"}, {"c"}},
           {"nothing new", {"a", "b"}, {"a", "b"}, {}},
           {"positions where the page gives no identity", {"#0", "#1"}, {"#0", "#1", "#2"}, {"#2"}},
       }) {
    std::vector<OutgoingMessage> now;
    for (const auto& id : c.now) now.push_back(sent(id, "t"));
    Baseline before{c.before};
    EXPECT_EQ(ids(new_messages(now, before)), c.fresh) << c.name;
  }
}

// What a look at the conversation proves, for the ways a page can show it.
TEST(Conversation, ReadsWhatTheNewMessagesCarry) {
  struct Case {
    const char* name;
    Expected expected;
    std::vector<OutgoingMessage> now;  // after the baseline {"old"}
    // Each pair is {shown, sent}, so a pending message gives {true, false}.
    PartShown text, files;
  };
  const OutgoingMessage old = sent("old", "Hello");
  // A part counts as sent only when all its files are: one sent and one pending file give {true,
  // false}. In the data.pdf case, "a.pdf" also occurs inside "data.pdf"; if it claimed n1,
  // data.pdf would be left with no message of its own.
  const std::vector<Case> cases{
      {"the text, sent", {"Hello", {}}, {old, sent("n", "Hello")}, {true, true}, {}},
      {"the text as the page lays it out", {"Hello\nWorld", {}}, {old, sent("n", " Hello  World ")}, {true, true}, {}},
      {"the text, pending", {"Hello", {}}, {old, pending("n", "Hello")}, {true, false}, {}},
      {"an earlier message with the same text", {"Hello", {}}, {old}, {false, false}, {}},
      {"someone else's message", {"Hello", {}}, {old, sent("n", "Hi there")}, {false, false}, {}},
      {"a file by its name", {std::nullopt, {"a.pdf"}}, {old, sent("n", std::nullopt, "a.pdf\n12 kB")}, {},
       {true, true}},
      {"two files, one still uploading", {std::nullopt, {"a.pdf", "b.pdf"}},
       {old, sent("n1", std::nullopt, "a.pdf"), pending("n2", std::nullopt, "b.pdf")}, {}, {true, false}},
      {"a name inside a longer one does not take its message", {std::nullopt, {"a.pdf", "data.pdf"}},
       {old, sent("n1", std::nullopt, "data.pdf"), pending("n2", std::nullopt, "a.pdf")}, {}, {true, false}},
      {"an image without its name, by the caption", {"Cap", {"p.png"}}, {old, sent("n", "Cap", "Cap")},
       {true, true}, {true, true}},
      {"an image without its name or caption, one message each", {std::nullopt, {"p.png", "q.png"}},
       {old, sent("n1", std::nullopt, ""), sent("n2", std::nullopt, "")}, {}, {true, true}},
      {"a message with other text is no image of ours", {std::nullopt, {"p.png"}}, {old, sent("n", "Hi there")}, {},
       {false, false}},
      {"the file without the caption", {"Cap", {"a.pdf"}}, {old, sent("n", std::nullopt, "a.pdf")}, {false, false},
       {true, true}},
  };
  for (const Case& c : cases) {
    const Reading reading = read_conversation(c.now, Baseline{{"old"}}, c.expected);
    EXPECT_EQ(reading.text.shown, c.text.shown) << c.name;
    EXPECT_EQ(reading.text.sent, c.text.sent) << c.name;
    EXPECT_EQ(reading.files.shown, c.files.shown) << c.name;
    EXPECT_EQ(reading.files.sent, c.files.sent) << c.name;
  }
}

}  // namespace
}  // namespace tovikwap::testing

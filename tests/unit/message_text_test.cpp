/*
 * Checks the handling of a message's text on its way into the web client, and of the text read
 * back from it. Text comes in two forms with different rules: address text is percent-encoded, so
 * "+" and "%20" are blanks, while typed text stands as written except that "%0a" is a line break.
 * The address builder and the file list produce strings for the browser, and read_message judges
 * typed text for unusable characters, length and blankness. The last test brings both forms to
 * what the box shows and compares them there.
 */
#include "sending/message_text.h"

#include <gtest/gtest.h>

#include <optional>

namespace tovikwap::testing {
namespace {

TEST(SendAddress, KeepsEncodedTextAndEncodesWhatWouldChangeTheAddress) {
  // Without a text argument the address has no text parameter at all; the empty text in the table
  // below still gives "&text=" with nothing after it.
  EXPECT_EQ(send_address("919876543210"), "https://web.whatsapp.com/send?phone=919876543210");
  struct Case {
    const char* text;
    const char* query;
  };
  // A "%" followed by two hex digits is taken as already encoded and kept, as is "+". Any other
  // "%" becomes "%25", so "%zz%4" turns into "%25zz%254". A raw "&" or "#" would start another
  // parameter or end the query, which is how "a&phone=1" could change the recipient. Bytes beyond
  // ASCII are encoded one by one, and "/" may stay.
  for (const Case& c : std::initializer_list<Case>{{"Hello%0aWorld", "Hello%0aWorld"},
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
  // The line feed stands between paths only: a single path has none and an empty list gives an
  // empty string. The Windows form also turns each "/" into a backslash; the POSIX form leaves
  // paths as they are, blanks included.
  const std::vector<std::string> two{"C:/docs/a.pdf", "C:/docs/b.png"};
  EXPECT_EQ(file_list_value(two, PathStyle::windows), "C:\\docs\\a.pdf\nC:\\docs\\b.png");
  EXPECT_EQ(file_list_value({"C:/docs/a.pdf"}, PathStyle::windows), "C:\\docs\\a.pdf");
  EXPECT_EQ(file_list_value({}, PathStyle::windows), "");
  EXPECT_EQ(file_list_value({"/srv/a b.pdf", "/srv/c.png"}, PathStyle::posix), "/srv/a b.pdf\n/srv/c.png");
}

TEST(MessageRefusal, KeysControlsBadUtf8AndLengthAreRefused) {
  const auto key = [](const char* name) { return std::string("it holds ") + name + ", a WebDriver key code"; };
  const auto control = [](const char* name) { return std::string("it holds ") + name + ", a control character"; };
  const std::string too_long = "it is 65537 characters long, more than the 65536 the web client takes";
  struct Case {
    std::string text;
    std::optional<std::string> why;  // nullopt: it can be typed
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 code units
  std::string emojis;
  // Length is counted in UTF-16 code units: 32768 emoji of two units each make exactly 65536, the
  // most allowed, though they are 131072 bytes of UTF-8. One more "a" goes over.
  for (int i = 0; i < 32768; ++i) emojis += emoji;
  // The refused key codes run from U+E000 to U+E05D, both ends tested. CR, LF and "%0a" pass as
  // line breaks although CR and LF are control characters; a tab does not. Overlong forms,
  // surrogates and cut sequences are invalid UTF-8. In the last case 32768 + 1 + 32768 makes
  // 65537, one too many.
  const std::vector<Case> cases{
      {"Hi%0athere\r\nand\nmore\r", std::nullopt},
      {"caf\xC3\xA9 " + emoji + " \xEE\x81\x9E", std::nullopt},  // U+E05E lies past the key codes
      {"send\xEE\x80\x87now", key("U+E007")},
      {"\xEE\x80\x80", key("U+E000")},
      {"\xEE\x81\x9D", key("U+E05D")},
      {"tab\there", control("U+0009")},
      {"bell\x07", control("U+0007")},
      {"del\x7F", control("U+007F")},
      {"next\xC2\x85line", control("U+0085")},
      {"\xFF", "it is not valid UTF-8"},
      {"cut \xE2\x82", "it is not valid UTF-8"},
      {"overlong \xC0\xAF", "it is not valid UTF-8"},
      {"surrogate \xED\xA0\x80", "it is not valid UTF-8"},
      {std::string(65536, 'a'), std::nullopt},
      {std::string(65537, 'a'), too_long},
      {emojis, std::nullopt},
      {emojis + "a", too_long},
      {std::string(32768, 'a') + "\n" + std::string(32768, 'b'), too_long},  // the break is typed too
  };
  for (const Case& c : cases) {
    const Status typable = read_message(c.text).typable;
    // An accepted text becomes nullopt, so one comparison covers both outcomes and a refusal must
    // also give the exact reason. Only the first 40 bytes are printed, as some cases are tens of
    // thousands long.
    EXPECT_EQ(typable.ok() ? std::nullopt : std::optional<std::string>(typable.message()), c.why)
        << c.text.substr(0, 40);
  }
}

TEST(BlankTexts, NothingButWhitespaceAsTheWebClientReadsIt) {
  struct Case {
    const char* text;
    bool blank;
  };
  // The text is decoded before it is judged: "%2B" is a real plus sign and "%00" a character that
  // is not whitespace, so neither is blank. "%zz" is no escape and stays as visible characters,
  // and a byte that is not UTF-8 counts as content too.
  for (const Case& c : std::initializer_list<Case>{{"", true},
                                                   {"+", true},
                                                   {"%20%0a%09+", true},
                                                   {"%C2%A0%E3%80%80", true},  // no-break and ideographic space
                                                   {"%2B", false},
                                                   {"%00", false},
                                                   {".", false},
                                                   {"%zz", false},
                                                   {"%FF", false}}) {
    EXPECT_EQ(is_blank_address_text(c.text), c.blank) << c.text;
  }
  // The same strings can come out differently here: "%20" and "+" would be typed as those very
  // characters, so they are not blank. Only "%0a" is read as a break.
  for (const Case& c : std::initializer_list<Case>{{"", true},
                                                   {"%0a", true},
                                                   {" \r\n %0a\xC2\xA0", true},
                                                   {"%20", false},  // typed as it stands
                                                   {"+", false},
                                                   {" a ", false}}) {
    EXPECT_EQ(read_message(c.text).blank, c.blank) << c.text;
  }
}

// The compose box is compared with what the program meant, as the box shows
// text: its own line breaks and blanks, the address's text decoded as the web
// client decodes it.
TEST(ShownText, TheBoxHoldsTheTextAloneWhateverItsBlanks) {
  struct Case {
    std::string expected;
    std::string shown;
    bool same;
  };
  // A line break at the end is ignored on either side, and a no-break space equals a plain one,
  // but a missing blank, another case or an empty box is a difference. The literal "a \xC2\xA0"
  // "b" is split because a hex escape takes in every hex digit after it and would swallow the b.
  for (const Case& c : std::initializer_list<Case>{
           {address_text("Hello%0aWorld"), "Hello\nWorld\n", true},
           {address_text("Hello+World"), "Hello\xC2\xA0World", true},
           {address_text("a%20%20b"), "a \xC2\xA0" "b", true},
           {address_text("%F0%9F%98%80+ok"), "\xF0\x9F\x98\x80 ok", true},  // an emoji shown by its image's text
           {address_text("%E0%A4%A8%E0%A4%AE%E0%A4%B8%E0%A5%8D%E0%A4%A4%E0%A5%87"),
            "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87", true},
           {address_text("caf%E9"), "caf\xEF\xBF\xBD", true},  // not UTF-8: the replacement character
           {address_text("%2B1"), "+1", true},
           {typed_text({"Hi", "there", ""}), "Hi\nthere", true},
           {"Hi", "", false},
           {"Hi", "Hi there", false},
           {"Hello World", "HelloWorld", false},
           {"Hi", "hi", false},
       }) {
    EXPECT_EQ(same_shown_text(c.expected, c.shown), c.same) << c.expected << " / " << c.shown;
  }
}

}  // namespace
}  // namespace tovikwap::testing

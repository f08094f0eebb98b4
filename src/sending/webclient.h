#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "env.h"
#include "platform/platform.h"
#include "sending/locators.h"
#include "webdriver/session.h"

namespace tovikwap {

inline constexpr const char* kWebClientAddress = "https://web.whatsapp.com";

// Overall bounds of the two waits that last as long as the page shows a
// pending message or an upload, so that a page that never settles cannot hold
// a job forever.
inline constexpr std::chrono::minutes kPendingBound{10};
inline constexpr std::chrono::minutes kUploadBound{30};

// The address that opens the chat with the number, with the text prefilled
// when one is given. The text comes percent-encoded from the caller; what
// could change the address's parameters (a raw "&" or "#", a space, a
// control or non-ASCII character, a stray "%") is encoded on top.
std::string send_address(const std::string& full_number, const std::optional<std::string>& text = std::nullopt);

// The most characters (UTF-16 code units) the web client takes in a message.
inline constexpr std::size_t kMessageLimit = 65536;

// True when the web client says within 4 seconds that the number is invalid.
// A browser that stopped answering is passed on as
// webdriver::UnresponsiveError, not taken for a valid number.
bool is_invalid_number(Env& env, webdriver::Session& driver);

// How a wait that lasts while the page shows a marker ended. Only `quiet`,
// a whole look that found no marker, says the marker has gone.
struct WaitOutcome {
  enum class End { quiet, failed, bound_reached };
  End end = End::quiet;
  std::string why;  // for `failed` and `bound_reached`
};

// Waits until no sent message is pending any more: until a clickable wait
// of 5 seconds finds no pending marker. Focuses the browser before each
// look. webdriver::UnresponsiveError is passed on.
WaitOutcome wait_for_pending(Env& env, webdriver::Session& driver);

// Waits until the message just sent has left the pending state: a marker
// may show late, so up to 5 seconds for one to become clickable; once one
// has shown, until none is left (looked for every poll interval). Cheaper
// than wait_for_pending by the quiet look after the marker has gone.
// webdriver::UnresponsiveError is passed on.
WaitOutcome wait_for_pending_to_clear(Env& env, webdriver::Session& driver);

// Waits until no upload has been in progress for `quiet`.
// webdriver::UnresponsiveError is passed on.
WaitOutcome wait_for_upload(Env& env, webdriver::Session& driver, std::chrono::seconds quiet);

// Opens the attach menu and chooses the files through the given input.
void attach_files(Env& env, webdriver::Session& driver, const webdriver::Locator& input,
                  const std::vector<std::string>& paths);

// What is typed into a file input: the paths in the platform's form with a
// line feed between each two.
std::string file_list_value(const std::vector<std::string>& paths, platform::PathStyle style);

// The lines of a message of the mixed modes: "%0a", CR LF, LF and CR each
// end a line. Nothing else is decoded.
std::vector<std::string> message_lines(const std::string& text);

// Why the message cannot be typed as it is, or nullopt when it can: text
// that is not UTF-8, a WebDriver key code (U+E000 to U+E05D) or a control
// character would act as keys or vanish, and the web client takes at most
// kMessageLimit characters.
std::optional<std::string> message_refusal(const std::string& text);

// True when the message's lines hold nothing but whitespace: the web client
// would send nothing.
bool is_blank_message(const std::string& text);

// True when the text of a send address, decoded as the web client decodes
// it (%XX, "+" for a blank), holds nothing but whitespace.
bool is_blank_address_text(const std::string& text);

// Types the message's lines, each followed by Shift+Enter.
void type_lines(webdriver::Session& driver, const webdriver::Element& box, const std::string& text);

}  // namespace tovikwap

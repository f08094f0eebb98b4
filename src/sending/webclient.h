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

// True when the web client says within 4 seconds that the number is invalid.
bool is_invalid_number(Env& env, webdriver::Session& driver);

// Returns once no sent message is pending any more.
void wait_for_pending(Env& env, webdriver::Session& driver);

// Returns once no upload has been in progress for `seconds`.
void wait_for_upload(Env& env, webdriver::Session& driver, int seconds);

// Opens the attach menu and chooses the files through the given input.
void attach_files(Env& env, webdriver::Session& driver, const webdriver::Locator& input,
                  const std::vector<std::string>& paths);

// The pieces typed into a file input: the paths in the platform's form with
// a line feed between each two.
std::vector<std::string> file_list_pieces(const std::vector<std::string>& paths, platform::PathStyle style);
std::string file_list_value(const std::vector<std::string>& paths, platform::PathStyle style);

// Types the text line by line, "%0a" separating the lines, each line
// followed by Shift+Enter.
void type_lines(webdriver::Session& driver, const webdriver::Element& box, const std::string& text);

}  // namespace tovikwap

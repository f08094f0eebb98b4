#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "env.h"
#include "platform/status.h"
#include "sending/locators.h"
#include "webdriver/session.h"

// The operations on the web client's page that a recipient's turn is made
// of. Each passes webdriver::UnresponsiveError on: a browser that stopped
// answering is never taken for an answer about the page.
namespace tovikwap {

// Overall bounds of the two waits that last as long as the page shows a
// pending message or an upload, so that a page that never settles cannot hold
// a job forever.
inline constexpr std::chrono::minutes kPendingBound{10};
inline constexpr std::chrono::minutes kUploadBound{30};

// True when the web client says within the probe's time that the number is
// invalid. Any other failure of the look counts as no notice.
bool is_invalid_number(Env& env, webdriver::Session& driver);

// The waits below last while the page shows a marker. They answer ok only
// when a whole look found no marker; a failed look or the bound is a failure
// that says why.

// Waits until no sent message is pending any more: until a clickable look
// of kPendingLook finds no pending marker. Focuses the browser before each
// look.
platform::Status wait_for_pending(Env& env, webdriver::Session& driver);

// Waits until the message just sent has left the pending state: a marker
// may show late, so up to kPendingLook for one to become clickable; once one
// has shown, until none is left (looked for every poll interval). Cheaper
// than wait_for_pending by the quiet look after the marker has gone.
platform::Status wait_for_pending_to_clear(Env& env, webdriver::Session& driver);

// Waits until no upload has been in progress for `quiet`.
platform::Status wait_for_upload(Env& env, webdriver::Session& driver, std::chrono::seconds quiet);

// Opens the attach menu and gives the files to the file input `input`.
void attach_files(Env& env, webdriver::Session& driver, const webdriver::Locator& input,
                  const std::vector<std::string>& paths);

// Clicks the send icon of the attachment preview.
void click_preview_send(Env& env, webdriver::Session& driver);

// Types the lines into the box, each followed by Shift+Enter.
void type_lines(webdriver::Session& driver, const webdriver::Element& box, const std::vector<std::string>& lines);

}  // namespace tovikwap

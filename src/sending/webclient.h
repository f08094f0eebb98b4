#pragma once

#include <chrono>
#include <optional>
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

// What a job learns about the browser that outlives one session.
struct BrowserState {
  // Set when the browser stopped answering, with the reason: the job's later
  // recipients then fail at once instead of waiting again.
  std::optional<std::string> stopped_answering;
  // Set when the browser shows no logged-in web client (logged out, no tab
  // of it, another page), with the reason, recorded once: nothing the job
  // could still do would deliver, so its later recipients get their "error"
  // at once.
  std::optional<std::string> web_client_unusable;
};

// The session a call sends through, and what the job knows of its browser.
struct Page {
  Env& env;
  webdriver::Session& session;
  BrowserState& browser;
  // The tab the session drives, the web client's: shown in the browser
  // window before every focus, as the user may have shown another.
  std::string tab;
  // What the current turn wrote into the document it opened.
  std::string document_mark{};
};

// Overall bounds of the two waits that last as long as the page shows a
// pending message or an upload, so that a page that never settles cannot hold
// a job forever.
inline constexpr std::chrono::minutes kPendingBound{10};
inline constexpr std::chrono::minutes kUploadBound{30};

// The scripts the page runs, named so that a scripted stand-in of the page
// can answer them.
namespace page_scripts {
// (mark, full number) -> "" once the document, the chat of the number at
// the web client's address, carries the mark; else the address it shows.
extern const char* const kMarkDocument;
// (mark) -> whether the document carries the mark.
extern const char* const kCarriesMark;
// (element) -> the text the element shows, images by their alternative text,
// a line break around each block.
extern const char* const kShownText;
}  // namespace page_scripts

// Shows the page's tab in its browser window and brings the window that
// shows the web client to the foreground. Throws FocusError when no window
// shows it.
void bring_to_front(Page& page);

// Marks the document the turn has just opened, so that the turn can tell it
// from any other document the tab shows later. A failure when the tab does
// not show the chat with the number: something else navigated it meanwhile,
// or the address led elsewhere.
platform::Status mark_document(Page& page, const std::string& full_number);

// Ok while the tab shows the document mark_document marked; a failure that
// says the tab was navigated by something else.
platform::Status on_own_document(Page& page);

// What the page shows once it has loaded.
enum class WebClientState {
  logged_in,   // the chat list
  logged_out,  // the login QR code, no chat list
  neither,     // neither of them
};
// One look at the page, which it leaves as it is.
WebClientState web_client_state(webdriver::Session& session, const Locators& locators);
// Looks until the page shows the chat list or the login QR code, for at
// most kPageElement.
WebClientState wait_for_web_client(Page& page);

// True when the web client says within the probe's time that the number is
// invalid. Any other failure of the look counts as no notice.
bool is_invalid_number(Page& page);

// Ok when the box shows `text` and nothing else, compared as the page shows
// text (see same_shown_text); a failure that says what it shows instead.
platform::Status box_holds(Page& page, const webdriver::Element& box, const std::string& text);

// Clicks a control that sends, found on the turn's own document: once the
// document is known to be still the turn's after the control was found, the
// reference belongs to it, and a document replaced before the click makes
// the click fail as stale. A failure when the tab shows another document.
platform::Status click_to_send(Page& page, const webdriver::Element& control);

// After the send click: ok once the box no longer holds `text` (it emptied,
// or went with its page) within kSendClickTakesEffect; a failure when the
// text stayed, as it does when the page did not act on the click.
platform::Status wait_for_text_to_leave(Page& page, const webdriver::Element& box, const std::string& text);

// Sends what the chat's box holds with the chat's send button: once the
// button shows (within `button_limit`), brings the page to the front, waits
// `pause`, checks that the box holds `text` alone on the turn's own
// document, clicks, and waits for the text to leave the box.
platform::Status send_from_box(Page& page, const webdriver::Element& box, const std::string& text,
                               std::chrono::seconds button_limit, std::chrono::seconds pause = {});

// After the preview's send click: ok once the clicked control is gone with
// its preview within kSendClickTakesEffect; a failure when the preview stays
// open.
platform::Status wait_for_preview_to_close(Page& page, const webdriver::Element& send_control);

// The waits below last while the page shows a marker. They answer ok only
// when a whole look found no marker and the tab still shows the turn's own
// document; a failed look, the bound or another document is a failure that
// says why. A message counts as pending while either pending marker
// shows (the label in English, or the clock icon in any language).

// Waits until no sent message is pending any more: until a clickable look
// of kPendingLook finds no pending marker. Brings the page to the front
// before each look.
platform::Status wait_for_pending(Page& page);

// Waits until the message just sent has left the pending state: a marker
// may show late, so up to kPendingLook for one to become clickable; once one
// has shown, until none is left (looked for every poll interval). Cheaper
// than wait_for_pending by the quiet look after the marker has gone.
platform::Status wait_for_pending_to_clear(Page& page);

// Waits until no upload has been in progress for `quiet`.
platform::Status wait_for_upload(Page& page, std::chrono::seconds quiet);

// Opens the attach menu of the turn's own chat and gives the files to the
// file input `input`; a failure when the tab shows another document.
platform::Status attach_files(Page& page, const webdriver::Locator& input, const std::vector<std::string>& paths);

// The preview's send icon, once it shows.
webdriver::Element preview_send_icon(Page& page);

// Types the lines into the box, each followed by Shift+Enter.
void type_lines(webdriver::Session& session, const webdriver::Element& box, const std::vector<std::string>& lines);

}  // namespace tovikwap

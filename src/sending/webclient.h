#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "env.h"
#include "sending/conversation.h"
#include "sending/locators.h"
#include "webdriver/session.h"

// The operations on the web client's page that a recipient's turn is made
// of. Each answers a Status or a Result: a failure of the WebDriver client
// keeps its kind, so that a browser that stopped answering is never taken
// for an answer about the page; what a step sees on the page that stops it
// is of the kind refused.
namespace tovikwap {

// What a job learns about the browser that outlives one session.
struct BrowserState {
  // Set when the browser stopped answering, with the reason: the job's later
  // recipients then fail at once instead of waiting again.
  std::optional<std::string> stopped_answering;
  // Set when the web client's tab or the browser went away and could not be
  // brought back, with the reason: the job's later recipients fail at once.
  std::optional<std::string> gone;
  // Set when the browser shows no logged-in web client (logged out, no tab
  // of it, another page), with the reason, recorded once: nothing the job
  // could still do would deliver, so its later recipients get their "error"
  // at once.
  std::optional<std::string> web_client_unusable;
  Reason unusable_reason = Reason::not_logged_in;
  // How many recipients in a row a fault failed although their page was
  // brought back.
  int faults_in_a_row = 0;
};

// What went away under a recipient's turn.
enum class Fault {
  tab_gone,      // the web client's tab crashed or was closed; the browser runs on
  browser_gone,  // the browser went away with the session
};

struct Page;

// Brings a page back after a fault: a working web-client tab for the
// session, and a new session when the browser went away and came back.
// The job's runner provides it.
class Recovery {
 public:
  virtual ~Recovery() = default;
  // Ok once the page drives a working web-client tab again; else why not.
  virtual Status recover(Page& page, Fault fault) = 0;
};

// The session a call sends through, and what the job knows of its browser.
struct Page {
  Env& env;
  webdriver::Session* driven;
  BrowserState& browser;
  // The tab the session drives, the web client's: shown in the browser
  // window before every focus, as the user may have shown another.
  std::string tab;
  // What the current turn wrote into the document it opened.
  std::string document_mark{};
  // Brings the page back after a fault; none: a fault ends the turn.
  Recovery* recovery = nullptr;

  webdriver::Session& session() { return *driven; }
};

// The scripts the page runs, named so that a scripted stand-in of the page
// can answer them.
namespace page_scripts {
// (mark, full number) -> "" once the document, the chat of the number at
// the web client's address, carries the mark; else the address it shows.
extern const char* const kMarkDocument;
// (mark) -> whether the document carries the mark.
extern const char* const kCarriesMark;
// (mark, locators, known ids) -> one look at the page: {own, box, preview,
// outgoing: [{id, text, shown, pending, sent}]}; see look().
extern const char* const kLook;
// () -> true, from a tab whose page answers.
extern const char* const kAnswers;
}  // namespace page_scripts

// Whether the tab the session drives answers: a crashed one answers "tab
// crashed" to everything. Other failures of the client are passed on.
Result<bool> tab_answers(webdriver::Session& session);

// Shows the page's tab in its browser window and brings the window that
// shows the web client to the foreground; a failure of the kind absent when
// no window shows it.
Status bring_to_front(Page& page);

// Marks the document the turn has just opened, so that the turn can tell it
// from any other document the tab shows later. A failure when the tab does
// not show the chat with the number: something else navigated it meanwhile,
// or the address led elsewhere.
Status mark_document(Page& page, const std::string& full_number);

// Ok while the tab shows the document mark_document marked; a failure that
// says the tab was navigated by something else.
Status on_own_document(Page& page);

// What the page shows once it has loaded.
enum class WebClientState {
  logged_in,   // the chat list
  logged_out,  // the login QR code, no chat list
  neither,     // neither of them
};
// One look at the page, which it leaves as it is.
Result<WebClientState> web_client_state(webdriver::Session& session, const Locators& locators);
// Looks until the page shows the chat list or the login QR code, for at
// most kPageElement.
Result<WebClientState> wait_for_web_client(Page& page);

// True when the web client says within the probe's time that the number is
// invalid. A browser that stopped answering, or a tab or browser that went
// away, is passed on; any other failure of the look counts as no notice.
Result<bool> is_invalid_number(Page& page);

// One look at the turn's page, read in one round trip.
struct PageLook {
  // The tab still shows the document the turn opened.
  bool own_document = false;
  // What the box that was asked for shows, as text; nullopt when it is not
  // on the page (or none was asked for).
  std::optional<std::string> box;
  // The attachment preview is open: its send icon shows.
  bool preview_open = false;
  // The chat's outgoing messages, oldest first.
  std::vector<OutgoingMessage> outgoing;
};

// Looks at the page once: whose document it is, the chat's outgoing
// messages, the preview and, when `box` is given, what that box shows.
// Messages of `known` come back with their identity only. Every element
// is found anew by its locator, so a control the page has re-rendered is
// read as it is now, never through a stale reference.
Result<PageLook> look(Page& page, const webdriver::Locator* box = nullptr, const Baseline* known = nullptr);

// Before a send click: the chat's outgoing messages as they are, once the
// tab still shows the turn's own document and `box`, when given, holds
// `text` and nothing else (a box the page does not show counts only when
// `box_needed`). A failure says what stands in the way; nothing was clicked.
Result<Baseline> ready_to_send(Page& page, const webdriver::Locator* box, const std::string& text, bool box_needed);

// How a send click went.
struct SendClick {
  // The click may have reached the page: it went through, or no answer
  // told whether it did.
  bool reached_page = false;
  // Ok when it went through; else why not.
  Status status;
};

// Clicks the control that sends, found anew by its locator on the turn's
// own document: once the document is known to be still the turn's after
// the control was found, the control belongs to it. A control the page
// replaced meanwhile is found again and clicked (within kPageElement).
SendClick click_to_send(Page& page, const webdriver::Locator& control);

// What became of one part of a send.
enum class Delivery {
  sent,      // its new message is in the chat and says it was sent
  not_sent,  // no click reached the page, or the page shows it unsent and no new message
  not_known, // the click reached the page, and neither could be shown
};

// What the conversation proved of a send click's text and files.
struct Proof {
  Delivery text = Delivery::not_sent;
  Delivery files = Delivery::not_sent;
  // Ok when every expected part was proved sent; else why not.
  Status status;
};

// After a send click, reads the recipient's conversation until new
// outgoing messages after `before` carry what was expected (within
// waits::kSendShows) and their own status icons say sent (within
// `pending_bound`). Without such messages by then, a part the page still
// shows unsent (the text in `box`, files in the open preview) was not
// sent; anything else is not known.
Proof prove_sent(Page& page, const Baseline& before, const Expected& expected, const webdriver::Locator* box,
                 std::chrono::minutes pending_bound);

// Opens the attach menu of the turn's own chat and gives the files to the
// file input `input`; a failure when the tab shows another document.
Status attach_files(Page& page, const webdriver::Locator& input, const std::vector<std::string>& paths);

// Types the lines into the box, each followed by Shift+Enter.
Status type_lines(webdriver::Session& session, const webdriver::Element& box, const std::vector<std::string>& lines);

}  // namespace tovikwap

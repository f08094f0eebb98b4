#include "sending/webclient.h"

#include <atomic>
#include <random>

#include "sending/focus.h"
#include "sending/message_text.h"
#include "sending/waits.h"
#include "webdriver/errors.h"
#include "webdriver/wait.h"

namespace tovikwap {

namespace page_scripts {

// The document's own first address (its navigation entry) tells the chat it
// was opened for, also after the page has rewritten its address bar. The
// mark lives on the document's window object, which a navigation replaces.
const char* const kMarkDocument = R"js(
const [mark, phone] = arguments;
const entry = performance.getEntriesByType('navigation')[0];
let opened = null;
try { opened = new URL(entry ? entry.name : location.href); } catch (e) {}
if (location.origin !== 'https://web.whatsapp.com' || !opened || opened.searchParams.get('phone') !== phone) {
  return location.origin + location.pathname;
}
window[Symbol.for('tovikwap.turn')] = mark;
return '';
)js";

const char* const kCarriesMark = R"js(
return window[Symbol.for('tovikwap.turn')] === arguments[0];
)js";

const char* const kShownText = R"js(
const parts = [];
const walk = (node) => {
  for (const child of node.childNodes) {
    if (child.nodeType === Node.TEXT_NODE) {
      parts.push(child.data);
    } else if (child.nodeType === Node.ELEMENT_NODE) {
      if (child.tagName === 'BR') { parts.push('\n'); continue; }
      if (child.tagName === 'IMG') { parts.push(child.alt || ''); continue; }
      const display = getComputedStyle(child).display;
      if (display === 'none') continue;
      const block = /^(block|flex|grid|list-item|table|flow-root)/.test(display);
      if (block) parts.push('\n');
      walk(child);
      if (block) parts.push('\n');
    }
  }
};
walk(arguments[0]);
return parts.join('');
)js";

}  // namespace page_scripts

namespace {

using platform::Status;

// Looks while `shows` says the marker still shows; a look that finds no
// marker is the normal end, and counts once the tab still shows the turn's
// own document. A failure of the look says nothing about the marker.
template <typename Shows>
Status wait_while_shown(Page& page, std::chrono::minutes bound, const std::string& what, Shows shows) {
  platform::Clock& clock = page.env.platform.clock;
  const auto give_up = clock.now() + bound;
  bool cleared = false;
  try {
    while (!cleared && clock.now() < give_up) {
      cleared = !shows();
      if (!cleared) clock.sleep_for(webdriver::kPollInterval);
    }
  } catch (const webdriver::UnresponsiveError&) {
    throw;
  } catch (const std::exception& e) {
    return Status::failure(e.what());
  }
  if (!cleared) return Status::failure(what + " after " + std::to_string(bound.count()) + " minutes");
  return on_own_document(page);
}

std::vector<webdriver::Locator> pending_markers(const Locators& locators) {
  return {locators.pending_marker, locators.pending_icon};
}

// A mark no other turn, of this job or another, writes.
std::string new_mark() {
  static std::atomic<unsigned> turns{0};
  static const unsigned long long process = std::random_device{}();
  return std::to_string(process) + "-" + std::to_string(++turns);
}

std::string shown_text(Page& page, const webdriver::Element& element) {
  const auto shown = page.session.execute_script(page_scripts::kShownText,
                                                nlohmann::json::array({webdriver::script_argument(element)}));
  return shown.is_string() ? shown.get<std::string>() : std::string();
}

// After a send click: ok once `gone` holds (what was sent left the page, or
// went with its page: whose page the tab shows then is checked) within
// kSendClickTakesEffect; else a failure, "<stayed> N seconds after
// <after>", as when the page did not act on the click.
template <typename Gone>
Status took_effect(Page& page, Gone gone, const std::string& stayed, const std::string& after) {
  const bool went = webdriver::holds_within(page.env.platform.clock, waits::kSendClickTakesEffect, [&] {
    try {
      return gone();
    } catch (const webdriver::StaleElementError&) {
      return true;
    }
  });
  if (went) return on_own_document(page);
  return Status::failure(stayed + " " + std::to_string(waits::kSendClickTakesEffect.count()) + " seconds after " +
                         after);
}

// What a box shows, told without its words, which may be a person's draft.
std::string describe_box(const std::string& shown) {
  return same_shown_text("", shown) ? "it is empty" : "it holds other text";
}

}  // namespace

void bring_to_front(Page& page) {
  page.session.switch_to_window(page.tab);
  set_focus(page.env.platform.desktop);
}

Status mark_document(Page& page, const std::string& full_number) {
  page.document_mark = new_mark();
  const auto answer =
      page.session.execute_script(page_scripts::kMarkDocument, nlohmann::json::array({page.document_mark, full_number}));
  if (answer.is_string() && answer.get<std::string>().empty()) return {};
  const std::string shows = answer.is_string() ? answer.get<std::string>() : "an unknown page";
  return Status::failure("The tab did not show the chat with " + full_number + " that was opened for it but " + shows +
                         ": it was navigated by something else, or the address led elsewhere");
}

Status on_own_document(Page& page) {
  const auto carries =
      page.session.execute_script(page_scripts::kCarriesMark, nlohmann::json::array({page.document_mark}));
  if (carries.is_boolean() && carries.get<bool>()) return {};
  return Status::failure("The tab was navigated by something else (a person, another program or another job) after "
                         "this recipient's chat was opened");
}

WebClientState web_client_state(webdriver::Session& session, const Locators& locators) {
  if (session.find_element(locators.chat_list)) return WebClientState::logged_in;
  if (session.find_element(locators.login_qr_code)) return WebClientState::logged_out;
  return WebClientState::neither;
}

WebClientState wait_for_web_client(Page& page) {
  WebClientState state = WebClientState::neither;
  webdriver::holds_within(page.env.platform.clock, waits::kPageElement, [&] {
    state = web_client_state(page.session, page.env.locators());
    return state != WebClientState::neither;
  });
  return state;
}

bool is_invalid_number(Page& page) {
  try {
    return webdriver::appears_within(page.session, page.env.platform.clock, page.env.locators().invalid_number_notice,
                                     waits::kInvalidNumberProbe);
  } catch (const webdriver::UnresponsiveError&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

Status box_holds(Page& page, const webdriver::Element& box, const std::string& text) {
  const std::string shown = shown_text(page, box);
  if (same_shown_text(text, shown)) return {};
  // Another document's box holds another chat's text: the navigation is
  // the cause to tell.
  if (Status own = on_own_document(page); !own.ok()) return own;
  return Status::failure("The box did not hold the message alone before the send click (" + describe_box(shown) +
                         "): nothing was sent");
}

Status click_to_send(Page& page, const webdriver::Element& control) {
  if (Status own = on_own_document(page); !own.ok()) return own;
  page.session.click(control);
  return {};
}

Status wait_for_text_to_leave(Page& page, const webdriver::Element& box, const std::string& text) {
  return took_effect(
      page, [&] { return !same_shown_text(text, shown_text(page, box)); }, "The message was still in the box",
      "the send click: the page did not send it");
}

Status send_from_box(Page& page, const webdriver::Element& box, const std::string& text,
                     std::chrono::seconds button_limit, std::chrono::seconds pause) {
  platform::Clock& clock = page.env.platform.clock;
  const auto button = webdriver::wait_for_presence(page.session, clock, page.env.locators().footer_send_button,
                                                   button_limit);
  bring_to_front(page);
  if (pause.count() > 0) clock.sleep_for(pause);
  if (Status held = box_holds(page, box, text); !held.ok()) return held;
  if (Status clicked = click_to_send(page, button); !clicked.ok()) return clicked;
  return wait_for_text_to_leave(page, box, text);
}

Status wait_for_preview_to_close(Page& page, const webdriver::Element& send_control) {
  return took_effect(
      page, [&] { return !page.session.is_displayed(send_control); }, "The attachment preview was still open",
      "its send click: the page did not send the files");
}

Status wait_for_pending(Page& page) {
  platform::Clock& clock = page.env.platform.clock;
  const auto markers = pending_markers(page.env.locators());
  return wait_while_shown(page, kPendingBound, "the message was still pending", [&] {
    bring_to_front(page);
    return webdriver::clickable_within(page.session, clock, markers, waits::kPendingLook);
  });
}

Status wait_for_pending_to_clear(Page& page) {
  platform::Clock& clock = page.env.platform.clock;
  const auto markers = pending_markers(page.env.locators());
  bool seen = false;
  return wait_while_shown(page, kPendingBound, "the message was still pending", [&] {
    if (seen) return webdriver::appears_within(page.session, clock, markers, std::chrono::seconds(0));
    bring_to_front(page);
    seen = webdriver::clickable_within(page.session, clock, markers, waits::kPendingLook);
    return seen;
  });
}

Status wait_for_upload(Page& page, std::chrono::seconds quiet) {
  platform::Clock& clock = page.env.platform.clock;
  return wait_while_shown(page, kUploadBound, "the upload was still going", [&] {
    return webdriver::appears_within(page.session, clock, page.env.locators().upload_cancel_icon, quiet);
  });
}

Status attach_files(Page& page, const webdriver::Locator& input, const std::vector<std::string>& paths) {
  platform::Clock& clock = page.env.platform.clock;
  const auto clip = webdriver::wait_for_presence(page.session, clock, page.env.locators().attach_clip, waits::kPageElement);
  // The files go into the preview of the chat the clip belongs to.
  if (Status own = on_own_document(page); !own.ok()) return own;
  bring_to_front(page);
  page.session.click(clip);
  const auto file_input = webdriver::wait_for_presence(page.session, clock, input, waits::kPageElement);
  page.session.send_keys(file_input, file_list_value(paths, platform::native_path_style()));
  return {};
}

webdriver::Element preview_send_icon(Page& page) {
  return webdriver::wait_for_presence(page.session, page.env.platform.clock, page.env.locators().preview_send_icon,
                                      waits::kPageElement);
}

void type_lines(webdriver::Session& session, const webdriver::Element& box, const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (!line.empty()) session.send_keys(box, line);
    session.shift_enter();
  }
}

}  // namespace tovikwap

#include "sending/webclient.h"

#include <atomic>
#include <random>
#include <tuple>
#include <utility>

#include "polling.h"
#include "sending/focus.h"
#include "sending/message_text.h"
#include "sending/waits.h"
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

// Every element is found anew by its locator. Within a message, an XPath
// from the root is taken from the message, as it would otherwise search the
// whole document. A message's text is what it shows: images by their
// alternative text, a line break around each block.
const char* const kLook = R"js(
const [mark, loc, known] = arguments;
const within = ([by, expression], context) => {
  if (by === 'css selector') return [...(context || document).querySelectorAll(expression)];
  const relative = context && expression.startsWith('/') ? '.' + expression : expression;
  const found = document.evaluate(relative, context || document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
  const nodes = [];
  for (let i = 0; i < found.snapshotLength; ++i) nodes.push(found.snapshotItem(i));
  return nodes;
};
const shown = (node) => {
  const parts = [];
  const walk = (parent) => {
    for (const child of parent.childNodes) {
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
  walk(node);
  return parts.join('');
};
const knownIds = new Set(known);
const outgoing = within(loc.outgoing).map((message, position) => {
  const id = document.evaluate(loc.id[1], message, null, XPathResult.STRING_TYPE, null).stringValue ||
             '#' + position;
  if (knownIds.has(id)) return {id};
  const text = within(loc.text, message)[0];
  return {id, text: text ? shown(text) : null, shown: shown(message),
          pending: loc.pending.some((locator) => within(locator, message).length > 0),
          sent: within(loc.sent, message).length > 0};
});
const box = loc.box ? within(loc.box)[0] : undefined;
const footer = within(loc.footer);
return {own: window[Symbol.for('tovikwap.turn')] === mark, box: box ? shown(box) : null,
        preview: within(loc.preview).some((icon) => !footer.some((send) => send.contains(icon))), outgoing};
)js";

const char* const kAnswers = "return true;";

}  // namespace page_scripts

namespace {

using nlohmann::json;

json script_locator(const webdriver::Locator& locator) {
  return json::array({locator.by == webdriver::Locator::By::xpath ? "xpath" : "css selector", locator.expression});
}

}  // namespace

namespace {

Status navigated_away() {
  return Status::failure("The tab was navigated by something else (a person, another program or another job) after "
                         "this recipient's chat was opened",
                         Status::Kind::refused);
}

// A mark no other turn, of this job or another, writes.
std::string new_mark() {
  static std::atomic<unsigned> turns{0};
  static const unsigned long long process = std::random_device{}();
  return std::to_string(process) + "-" + std::to_string(++turns);
}

std::optional<std::string> optional_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

// A member of the page's answer, read as a yes only when it is the boolean
// true, and as text only when it is text.
bool yes(const json& object, const char* key) {
  const auto member = object.find(key);
  return member != object.end() && member->is_boolean() && member->get<bool>();
}
std::string text_of(const json& object, const char* key) {
  const auto member = object.find(key);
  return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
}

Result<PageLook> read_look(const json& answer) {
  if (!answer.is_object() || !answer.contains("outgoing") || !answer["outgoing"].is_array()) {
    return Status::failure("The page gave no readable answer to a look at the chat", Status::Kind::refused);
  }
  PageLook seen;
  seen.own_document = yes(answer, "own");
  seen.box = optional_text(answer.value("box", json()));
  seen.preview_open = yes(answer, "preview");
  for (const json& message : answer["outgoing"]) {
    if (!message.is_object()) continue;
    seen.outgoing.push_back({text_of(message, "id"), optional_text(message.value("text", json())),
                             text_of(message, "shown"), yes(message, "pending"), yes(message, "sent")});
  }
  return seen;
}

// What a box shows, told without its words, which may be a person's draft.
std::string describe_box(const std::optional<std::string>& shown) {
  if (!shown) return "it is not on the page";
  return same_shown_text("", *shown) ? "it is empty" : "it holds other text";
}

// Why a part of a send could not be proved kSendShows after its click.
std::string undecided_after_click(bool shown_unsent, bool new_message, bool preview_open) {
  const std::string after = " within " + std::to_string(waits::kSendShows.count()) + " seconds of the send click";
  const std::string unsent = preview_open ? "the attachment preview was still open" : "the message was still in its box";
  if (shown_unsent && !new_message) {
    return "The page did not act on the send click: " + unsent + " and no new message showed in the chat" + after;
  }
  if (shown_unsent) return "A new message with what was sent showed in the chat, but " + unsent + after;
  return "No new message with what was sent showed in the chat" + after;
}

// The parts of a send that prove_sent watches, and what became of each.
struct Part {
  bool expected = false;
  std::optional<Delivery> decided{};
};

}  // namespace

Result<bool> tab_answers(webdriver::Session& session) {
  const auto answer = session.execute_script(page_scripts::kAnswers, nlohmann::json::array());
  if (!answer && answer.status().kind() == Status::Kind::tab_gone) return false;
  if (!answer) return answer.status();
  return true;
}

Status bring_to_front(Page& page) {
  if (Status shown = page.session().switch_to_window(page.tab); !shown.ok()) return shown;
  return set_focus(page.env.platform.desktop);
}

Status mark_document(Page& page, const std::string& full_number) {
  page.document_mark = new_mark();
  const auto answer =
      page.session().execute_script(page_scripts::kMarkDocument, nlohmann::json::array({page.document_mark, full_number}));
  if (!answer) return answer.status();
  if (answer->is_string() && answer->get<std::string>().empty()) return {};
  const std::string shows = answer->is_string() ? answer->get<std::string>() : "an unknown page";
  return Status::failure("The tab did not show the chat with " + full_number + " that was opened for it but " + shows +
                             ": it was navigated by something else, or the address led elsewhere",
                         Status::Kind::refused);
}

Status on_own_document(Page& page) {
  const auto carries =
      page.session().execute_script(page_scripts::kCarriesMark, nlohmann::json::array({page.document_mark}));
  if (!carries) return carries.status();
  if (carries->is_boolean() && carries->get<bool>()) return {};
  return navigated_away();
}

Result<WebClientState> web_client_state(webdriver::Session& session, const Locators& locators) {
  const auto chat_list = session.find_element(locators.chat_list);
  if (chat_list) return WebClientState::logged_in;
  if (chat_list.status().kind() != Status::Kind::absent) return chat_list.status();
  const auto qr_code = session.find_element(locators.login_qr_code);
  if (qr_code) return WebClientState::logged_out;
  if (qr_code.status().kind() != Status::Kind::absent) return qr_code.status();
  return WebClientState::neither;
}

Result<WebClientState> wait_for_web_client(Page& page) {
  Result<WebClientState> state = WebClientState::neither;
  holds_within(page.env.platform.clock, waits::kPageElement, webdriver::kPollInterval, [&] {
    state = web_client_state(page.session(), page.env.locators());
    return !state || *state != WebClientState::neither;
  });
  return state;
}

Result<bool> is_invalid_number(Page& page) {
  const auto notice = webdriver::appears_within(page.session(), page.env.platform.clock,
                                                page.env.locators().invalid_number_notice, waits::kInvalidNumberProbe);
  if (notice) return *notice;
  switch (notice.status().kind()) {
    case Status::Kind::unresponsive:
    case Status::Kind::tab_gone:
    case Status::Kind::browser_gone:
      return notice.status();
    default:
      return false;
  }
}

Result<PageLook> look(Page& page, const webdriver::Locator* box, const Baseline* known) {
  const Locators& loc = page.env.locators();
  const json locators = {
      {"outgoing", script_locator(loc.outgoing_message)},
      {"id", script_locator(loc.message_id)},
      {"text", script_locator(loc.message_text)},
      {"sent", script_locator(loc.message_sent)},
      {"pending", json::array({script_locator(loc.pending_marker), script_locator(loc.pending_icon),
                               script_locator(loc.upload_cancel_icon)})},
      {"preview", script_locator(loc.preview_send_icon)},
      // The footer's send button shows a send icon too while the box holds
      // text (a draft left in the chat): that is no open preview.
      {"footer", script_locator(loc.footer_send_button)},
      {"box", box != nullptr ? script_locator(*box) : json()},
  };
  const auto answer = page.session().execute_script(
      page_scripts::kLook,
      json::array({page.document_mark, locators, known != nullptr ? json(known->ids) : json::array()}));
  if (!answer) return answer.status();
  return read_look(*answer);
}

Result<Baseline> ready_to_send(Page& page, const webdriver::Locator* box, const std::string& text, bool box_needed) {
  auto seen = look(page, box);
  if (!seen) return seen.status();
  if (!seen->own_document) return navigated_away();
  if (box != nullptr && (seen->box || box_needed) && !(seen->box && same_shown_text(text, *seen->box))) {
    return Status::failure("The box did not hold the message alone before the send click (" +
                               describe_box(seen->box) + ")",
                           Status::Kind::refused);
  }
  return baseline_of(seen->outgoing);
}

SendClick click_to_send(Page& page, const webdriver::Locator& control) {
  SendClick click{false, Status::failure(webdriver::presence_timeout(control, waits::kPageElement))};
  holds_within(page.env.platform.clock, waits::kPageElement, webdriver::kPollInterval, [&] {
    const auto element = page.session().find_element(control);
    if (!element) {
      if (element.status().kind() == Status::Kind::absent) return false;
      click.status = element.status();
      return true;
    }
    if (Status own = on_own_document(page); !own.ok()) {
      click.status = own;
      return true;
    }
    const Status clicked = page.session().click(*element);
    // The page replaced the control between the find and the click, and
    // nothing reached it: the next look finds the new one.
    if (clicked.kind() == Status::Kind::stale && !clicked.ok()) return false;
    click = {clicked.ok() || !clicked.not_performed(), clicked};
    return true;
  });
  return click;
}

Proof prove_sent(Page& page, const Baseline& before, const Expected& expected, const webdriver::Locator* box,
                 std::chrono::minutes pending_bound) {
  platform::Clock& clock = page.env.platform.clock;
  const auto clicked_at = clock.now();
  Part text{expected.text.has_value()};
  Part files{!expected.files.empty()};
  std::optional<std::string> why;
  Status::Kind kind = Status::Kind::failed;
  // Decides every part not decided yet, once, for the first reason found.
  const auto decide_rest = [&](Delivery delivery, const std::string& reason) {
    for (Part* part : {&text, &files}) {
      if (part->expected && !part->decided) part->decided = delivery;
    }
    if (!why) why = reason;
  };
  // Every part is decided by pending_bound after the click.
  holds_within(clock, pending_bound, webdriver::kPollInterval, [&] {
    const auto seen = look(page, box, &before);
    if (!seen) {
      kind = seen.status().kind();
      decide_rest(Delivery::not_known, seen.status().message());
      return true;
    }
    if (!seen->own_document) {
      decide_rest(Delivery::not_known, navigated_away().message());
      return true;
    }
    const Reading reading = read_conversation(seen->outgoing, before, expected);
    // The page still shows a part unsent: the text in its box, or the files
    // (and their caption) in the open preview. A new message is proof only
    // once the page no longer shows it so, as a message the page loads late
    // from the chat's history may carry the same content.
    const bool text_in_box = expected.text && seen->box && same_shown_text(*expected.text, *seen->box);
    const bool text_unsent = files.expected ? seen->preview_open : text_in_box;
    const auto waited = clock.now() - clicked_at;
    for (auto [part, shown, unsent] : {std::tuple{&text, reading.text, text_unsent},
                                       std::tuple{&files, reading.files, seen->preview_open}}) {
      if (!part->expected || part->decided) continue;
      if (shown.sent && !unsent) {
        part->decided = Delivery::sent;
      } else if (waited >= waits::kSendShows && (unsent || !shown.shown)) {
        // By now a click the page acted on shows its message and has left
        // nothing unsent: what still looks unsent with no new message was
        // not acted on; anything else cannot be told.
        part->decided = unsent && !shown.shown ? Delivery::not_sent : Delivery::not_known;
        if (!why) why = undecided_after_click(unsent, shown.shown, seen->preview_open);
      }
    }
    if (waited >= pending_bound) {
      decide_rest(Delivery::not_known, "The chat still showed the new message as not yet sent after " +
                                           std::to_string(pending_bound.count()) + " minutes");
    }
    return (!text.expected || text.decided) && (!files.expected || files.decided);
  });
  Proof proof;
  if (text.decided) proof.text = *text.decided;
  if (files.decided) proof.files = *files.decided;
  if (why) proof.status = Status::failure(*why, kind);
  return proof;
}

Status attach_files(Page& page, const webdriver::Locator& input, const std::vector<std::string>& paths) {
  platform::Clock& clock = page.env.platform.clock;
  const auto clip = webdriver::wait_for_presence(page.session(), clock, page.env.locators().attach_clip, waits::kPageElement);
  if (!clip) return clip.status();
  // The files go into the preview of the chat the clip belongs to.
  if (Status own = on_own_document(page); !own.ok()) return own;
  if (Status front = bring_to_front(page); !front.ok()) return front;
  if (Status clicked = page.session().click(*clip); !clicked.ok()) return clicked;
  const auto file_input = webdriver::wait_for_presence(page.session(), clock, input, waits::kPageElement);
  if (!file_input) return file_input.status();
  return page.session().send_keys(*file_input, file_list_value(paths, platform::native_path_style()));
}

Status type_lines(webdriver::Session& session, const webdriver::Element& box, const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (!line.empty()) {
      if (Status typed = session.send_keys(box, line); !typed.ok()) return typed;
    }
    if (Status broken = session.shift_enter(); !broken.ok()) return broken;
  }
  return {};
}

}  // namespace tovikwap

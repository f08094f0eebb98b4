#include "sending/send.h"

#include <chrono>
#include <algorithm>
#include <functional>
#include <variant>
#include <vector>

#include "browser/endpoint.h"
#include "sending/conversation.h"
#include "sending/message_text.h"
#include "sending/waits.h"
#include "sending/webclient.h"
#include "sending/wordings.h"
#include "webdriver/wait.h"

namespace tovikwap {
namespace {

// Why the job ends at a page that is no logged-in web client.
std::string unusable(WebClientState state) {
  if (state == WebClientState::logged_out) {
    return "The web client is not logged in: scan the QR code in the browser window with the phone; this job sends "
           "nothing more";
  }
  return "The web client's tab showed neither its chat list nor its login QR code within " +
         std::to_string(waits::kPageElement.count()) + " seconds: show " + browser::kWebClientAddress +
         " in that tab and check that the machine is online; this job sends nothing more";
}

// One piece of what a recipient is sent (a message, the files, a caption),
// and what became of it.
struct Piece {
  // As a record says it ("the 2 files"), and as the journal names it.
  std::string name;
  std::string key;
  bool plural = false;
  Delivery delivery = Delivery::not_sent;

  std::string was() const { return plural ? " were" : " was"; }
};

// What went, piece by piece, in the words of a record: "nothing was sent",
// "the file was sent; the message was not", "not known whether the message
// to 919876543210 was sent: check the chat before sending it again".
std::string what_went(const std::vector<Piece>& pieces, const std::string& number) {
  if (std::all_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.delivery == Delivery::not_sent; })) {
    return "nothing was sent";
  }
  std::string said;
  bool unknown = false;
  bool after_sent = false;
  for (const Piece& piece : pieces) {
    if (!said.empty()) said += "; ";
    switch (piece.delivery) {
      case Delivery::sent:
        said += piece.name + piece.was() + " sent";
        break;
      case Delivery::not_sent:
        said += piece.name + piece.was() + (after_sent ? " not" : " not sent");
        break;
      case Delivery::not_known:
        said += "not known whether " + piece.name + " to " + number + piece.was() + " sent";
        unknown = true;
        break;
    }
    after_sent = piece.delivery == Delivery::sent;
  }
  return unknown ? said + ": check the chat before sending it again" : said;
}

std::string file_name(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> file_names(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const auto& path : paths) names.push_back(file_name(path));
  return names;
}

Piece files_piece(const std::vector<std::string>& paths) {
  if (paths.size() == 1) return {"the file", "file"};
  return {"the " + std::to_string(paths.size()) + " files", "files", true};
}

Recorded recorded(Delivery delivery) {
  switch (delivery) {
    case Delivery::sent:
      return Recorded::sent;
    case Delivery::not_sent:
      return Recorded::not_sent;
    case Delivery::not_known:
      return Recorded::unknown;
  }
  return Recorded::unknown;
}

// A recipient's turn runs this many passes at most: the first, and one more,
// for what had not gone, once its page was brought back; its page is
// brought back after each.
constexpr int kPassesPerRecipient = 2;
// Turns that faults end, although their page was brought back, for this
// many recipients in a row are a loop that another tab will not end.
constexpr int kFaultsInARow = 3;

std::optional<Fault> fault_of(const Status& failure) {
  if (failure.kind() == Status::Kind::tab_gone) return Fault::tab_gone;
  if (failure.kind() == Status::Kind::browser_gone) return Fault::browser_gone;
  return std::nullopt;
}

// One recipient: refused before anything is sent, or the chat opened and
// marked as the turn's own, the web client's state, the invalid-number
// probe and the mode's steps, whose send clicks are proved from the
// conversation; then the outcome line: "success" only when every piece
// was proved sent. A tab or browser that goes away meanwhile is brought
// back; what the turn had sent by then is read from the chat opened again,
// and what it had not is sent once more, never what may have gone.
class RecipientTurn {
 public:
  // The recipient at `index` of the job.
  RecipientTurn(Page& page, const Wordings& words, std::uint64_t index, const std::string& number,
                std::vector<Piece> pieces)
      : page_(page),
        report_(page.env.report),
        journal_(page.env.journal),
        words_(words),
        index_(index),
        number_(number),
        pieces_(std::move(pieces)) {}

  Piece& piece(size_t index) { return pieces_.at(index); }

  // From here on the mode's steps send: their failures are told in the
  // words for a failure while sending.
  void begin_sending() {
    sending_ = true;
    stage_ = "sending";
  }

  // `ready` is the mode's refusal, checked once the turn has come; `send`
  // the mode's steps once the chat is open and the number valid. The steps
  // pass over pieces already sent.
  void run(const Status& ready, const std::string& address, const std::function<Status()>& send) {
    if (const auto earlier = journal_.earlier(index_, number_); earlier && *earlier != Recorded::not_sent) {
      report_.line(told_earlier(*earlier) ? "success" : "error");
      return;
    }
    const bool sent = attempt(ready, address, send);
    if (!ended_at_fault_) page_.browser.faults_in_a_row = 0;
    (void)record(sent ? Recorded::sent : state(), sent ? Reason::none : reason_);
    report_.line(sent ? "success" : "error");
  }

  // Clicks `control` to send what `expected` describes and reads the
  // conversation for it: the text into `text`, the files into `files`
  // (either may be null). `box` shows the text until it is sent.
  Status send_and_prove(const webdriver::Locator& control, const Baseline& before, const Expected& expected,
                        const webdriver::Locator* box, std::chrono::minutes pending_bound, Piece* text,
                        Piece* files) {
    begin_sending();
    // From here on what ends the pass is the turn's own reading of the send.
    proving_ = true;
    // Before the click, so that a run killed at it reads as not known.
    for (Piece* piece : {text, files}) {
      if (piece != nullptr) clicking_.push_back(piece);
    }
    const Status noted = record(Recorded::clicking, Reason::none);
    clicking_.clear();
    if (!noted.ok()) {
      return Status::failure("The journal " + journal_.path() + " could not note the send click before it: " +
                             noted.message());
    }
    const SendClick click = click_to_send(page_, control);
    clicked_ = clicked_ || click.reached_page;
    Status done = click.status;
    if (!click.status.ok()) {
      for (Piece* piece : {text, files}) {
        if (piece != nullptr && click.reached_page) piece->delivery = Delivery::not_known;
      }
    } else {
      const Proof proof = prove_sent(page_, before, expected, box, pending_bound);
      if (text != nullptr) text->delivery = proof.text;
      if (files != nullptr) files->delivery = proof.files;
      done = proof.status;
    }
    // What went away under a send that may have reached the page is read
    // from the chat once the page is back.
    if (click.reached_page && fault_of(done)) in_flight_ = InFlight{before, expected, pending_bound, text, files};
    return done;
  }

 private:
  // How one pass through the turn's steps ended.
  struct Pass {
    enum class End { through, invalid, unusable, failed };
    End end = End::through;
    Status failure{};
  };

  // A send whose click may have reached the page when its tab or browser
  // went away.
  struct InFlight {
    Baseline before;
    Expected expected;
    std::chrono::minutes pending_bound;
    Piece* text;
    Piece* files;
  };

  bool attempt(const Status& ready, const std::string& address, const std::function<Status()>& send) {
    // Its reason was told once, when it was found.
    if (page_.browser.web_client_unusable) {
      reason_ = page_.browser.unusable_reason;
      return false;
    }
    const std::string shown_number = words_.names_ten_digits ? ten_digit(number_) : number_;
    if (page_.browser.stopped_answering) {
      return refuse("Nothing was sent to " + shown_number + ": the browser stopped answering earlier in this job",
                    Reason::unresponsive);
    }
    if (page_.browser.gone) {
      return refuse("Nothing was sent to " + shown_number +
                    ": the web client's tab or the browser went away earlier in this job and could not be brought "
                    "back (" + *page_.browser.gone + ")",
                    Reason::browser_gone);
    }
    if (!ready.ok()) return refuse(ready.message(), Reason::refused);
    for (int passes = 1;; ++passes) {
      const Pass done = pass(address, send);
      switch (done.end) {
        case Pass::End::through:
          if (all_sent()) return true;
          // Every step went through, yet a piece was not proved: never a
          // success.
          return reported(Status::failure("The chat did not show every piece as sent"), true);
        case Pass::End::invalid:
          reason_ = Reason::invalid_number;
          words_.invalid(report_, number_);
          return false;
        case Pass::End::unusable:
          return refuse(*page_.browser.web_client_unusable, page_.browser.unusable_reason);
        case Pass::End::failed:
          break;
      }
      const auto fault = fault_of(done.failure);
      if (done.failure.kind() == Status::Kind::unresponsive && !page_.browser.stopped_answering) {
        page_.browser.stopped_answering = done.failure.message();
      }
      if (!fault || page_.recovery == nullptr) return reported(done.failure, untold_by_fixed_lines(done.failure));
      const Status back = page_.recovery->recover(page_, *fault);
      if (!back.ok()) {
        if (!page_.browser.gone) page_.browser.gone = back.message();
        return reported(Status::failure(done.failure.message() + "; " + back.message()), true);
      }
      read_in_flight();
      if (all_sent()) return true;
      const bool may_have_gone = std::any_of(pieces_.begin(), pieces_.end(),
                                             [](const Piece& p) { return p.delivery == Delivery::not_known; });
      if (may_have_gone || passes == kPassesPerRecipient) return ended_at_fault(done.failure, *fault);
      // Nothing unsent reached the page: the turn runs once more for it.
    }
  }

  // The turn's steps, once.
  Pass pass(const std::string& address, const std::function<Status()>& send) {
    chat_open_ = sending_ = clicked_ = proving_ = false;
    stage_ = "opening the chat";
    if (Status opened = page_.session().navigate(address); !opened.ok()) return step(opened);
    chat_open_ = true;
    if (Status marked = mark_document(page_, number_); !marked.ok()) return step(marked);
    const auto state = wait_for_web_client(page_);
    if (!state) return step(state.status());
    if (*state != WebClientState::logged_in) {
      page_.browser.web_client_unusable = unusable(*state);
      return {Pass::End::unusable};
    }
    const auto invalid = is_invalid_number(page_);
    if (!invalid) return step(invalid.status());
    if (*invalid) return {Pass::End::invalid};
    stage_ = "preparing the send";
    return step(send());
  }

  // How a step ended the pass: a failure ends it.
  static Pass step(const Status& done) {
    if (done.ok()) return {};
    return {Pass::End::failed, done};
  }

  // Before the send click, a failure of the browser's client (its kind
  // says which) or a wait that ran out is what the mode's fixed lines tell;
  // what the turn saw on the page, and whatever came from the send click
  // on, they do not.
  bool untold_by_fixed_lines(const Status& failure) const {
    return clicked_ || proving_ || failure.kind() == Status::Kind::refused;
  }

  bool all_sent() const {
    return std::all_of(pieces_.begin(), pieces_.end(), [](const Piece& p) { return p.delivery == Delivery::sent; });
  }

  // Reads what became of the send that was under way when the page went
  // away, from the chat opened again without any text.
  void read_in_flight() {
    if (!in_flight_) return;
    const InFlight flight = *in_flight_;
    in_flight_.reset();
    // What could not be read stays not known.
    if (!page_.session().navigate(send_address(number_)).ok() || !mark_document(page_, number_).ok()) return;
    const auto state = wait_for_web_client(page_);
    if (!state || *state != WebClientState::logged_in) return;
    const Proof proof = prove_sent(page_, flight.before, flight.expected, nullptr, flight.pending_bound);
    if (flight.text != nullptr && proof.text == Delivery::sent) flight.text->delivery = Delivery::sent;
    if (flight.files != nullptr && proof.files == Delivery::sent) flight.files->delivery = Delivery::sent;
  }

  // Reports a turn that a fault ended although its page was brought back.
  // When that happens to kFaultsInARow recipients in a row, a new tab does
  // not help the page: the job sends nothing more.
  bool ended_at_fault(const Status& failure, Fault fault) {
    ended_at_fault_ = true;
    BrowserState& browser = page_.browser;
    if (++browser.faults_in_a_row < kFaultsInARow) return reported(failure, true);
    const std::string loop = "the web client's tab or browser went away for " + std::to_string(kFaultsInARow) +
                             " recipients in a row, the last while " + stage_ + ": this job sends nothing more";
    browser.web_client_unusable = loop;
    browser.unusable_reason = fault == Fault::tab_gone ? Reason::tab_gone : Reason::browser_gone;
    return reported(Status::failure(failure.message() + "; " + loop), true);
  }

  bool refuse(const std::string& why, Reason reason) {
    reason_ = reason;
    report_.error(why);
    return false;
  }

  // What an earlier run of the job recorded: answers whether it was sent,
  // and tells a send that may have gone.
  bool told_earlier(Recorded earlier) {
    if (earlier == Recorded::sent) return true;
    report_.error("An earlier run of this job may have sent to " + number_ + ": not known whether it was sent: " +
                  "check the chat before sending it again");
    // A run that ended at its click left no result: the result is this.
    if (earlier == Recorded::clicking) {
      for (Piece& piece : pieces_) piece.delivery = Delivery::not_known;
      (void)record(Recorded::unknown, Reason::not_confirmed);
    }
    return false;
  }

  // The recipient's state as its pieces say it.
  Recorded state() const {
    if (all_sent()) return Recorded::sent;
    const bool unknown = std::any_of(pieces_.begin(), pieces_.end(),
                                     [](const Piece& p) { return p.delivery == Delivery::not_known; });
    return unknown ? Recorded::unknown : Recorded::not_sent;
  }

  Status record(Recorded recipient, Reason reason) {
    RecipientLine line{index_, number_, recipient, {}, reason};
    for (Piece& piece : pieces_) {
      const bool clicked = std::find(clicking_.begin(), clicking_.end(), &piece) != clicking_.end();
      line.pieces.emplace_back(piece.key, clicked ? Recorded::clicking : recorded(piece.delivery));
    }
    const Status written = journal_.recipient(line);
    // A result the journal lost is told where the job's records go.
    if (!written.ok() && recipient != Recorded::clicking) {
      report_.record("Error - The journal " + journal_.path() + " could not record what became of " + number_ +
                     ": " + written.message());
    }
    return written;
  }

  // Reports the failure with what went, and answers false.
  bool reported(const Status& failure, bool untold_by_fixed_lines) {
    const auto fault = fault_of(failure);
    if (state() == Recorded::unknown) {
      reason_ = Reason::not_confirmed;
    } else if (failure.kind() == Status::Kind::unresponsive) {
      reason_ = Reason::unresponsive;
    } else if (fault) {
      reason_ = *fault == Fault::tab_gone ? Reason::tab_gone : Reason::browser_gone;
    } else {
      reason_ = clicked_ ? Reason::page_refused : Reason::failed;
    }
    const TurnFailure told{failure.message() + "; " + what_went(pieces_, number_), untold_by_fixed_lines};
    const auto report = !chat_open_ ? words_.chat_failed : sending_ ? words_.failed_sending : words_.failed_before_send;
    report(report_, number_, told);
    return false;
  }

  Page& page_;
  Report& report_;
  Journal& journal_;
  const Wordings& words_;
  const std::uint64_t index_;
  const std::string& number_;
  std::vector<Piece> pieces_;
  // The pieces a send click is about to send.
  std::vector<Piece*> clicking_;
  // Why the recipient was not sent, for the journal.
  Reason reason_ = Reason::failed;
  // The pass's navigation to the chat went through.
  bool chat_open_ = false;
  // The pass's sending steps have begun.
  bool sending_ = false;
  // A send click of the pass may have reached the page.
  bool clicked_ = false;
  // The pass has come to its send click.
  bool proving_ = false;
  // The step the pass is at, for the job's note of faults.
  std::string stage_;
  std::optional<InFlight> in_flight_;
  // A fault ended this turn although its page was brought back.
  bool ended_at_fault_ = false;
};

// The files of a recipient, none given, one that is no longer a regular
// file by the time its turn comes, or one the browser cannot open, refused.
Status files_ready(Env& env, const std::string& number, const std::vector<std::string>& paths) {
  if (paths.empty()) return Status::failure("No file was given for " + number + ": nothing was sent");
  for (const auto& path : paths) {
    if (!env.platform.files.is_regular_file(platform::utf8_path(path))) {
      return Status::failure("The file " + path + " for " + number +
                             " is gone or no longer a regular file: nothing was sent");
    }
    if (const Status reach = env.platform.files.browser_can_open(path); !reach.ok()) {
      return Status::failure("Cannot send " + path + ": " + reach.message() + "; nothing was sent");
    }
  }
  return {};
}

// The files of a turn, sent from the attachment preview: attached through
// `input`, given the caption when there is one, sent with the preview's
// send icon and proved from the conversation.
struct FileSend {
  const std::vector<std::string>& paths;
  const webdriver::Locator& input;
  // The caption's lines; none for files alone.
  const std::vector<std::string>* caption = nullptr;
};

Status send_files(Page& page, RecipientTurn& turn, const FileSend& send, Piece& files, Piece* caption) {
  Env& env = page.env;
  const Locators& loc = env.locators();
  platform::Clock& clock = env.platform.clock;
  if (Status attached = attach_files(page, send.input, send.paths); !attached.ok()) return attached;
  std::string typed;
  if (send.caption != nullptr) {
    const auto box = webdriver::wait_for_presence(page.session(), clock, loc.caption_box, waits::kTypingBox);
    if (!box) return box.status();
    if (Status typed = type_lines(page.session(), *box, *send.caption); !typed.ok()) return typed;
    typed = typed_text(*send.caption);
    // The caption is complete, and alone in its box, before anything is
    // sent.
    if (const auto held = ready_to_send(page, &loc.caption_box, typed, true); !held) return held.status();
  }
  turn.begin_sending();
  if (const auto icon = webdriver::wait_for_presence(page.session(), clock, loc.preview_send_icon, waits::kPageElement);
      !icon) {
    return icon.status();
  }
  const auto before = ready_to_send(page, nullptr, "", false);
  if (!before) return before.status();
  Expected expected{std::nullopt, file_names(send.paths)};
  if (send.caption != nullptr) expected.text = typed;
  // The next navigation would cut an upload short: the turn waits for the
  // files' own sent icons.
  return turn.send_and_prove(loc.preview_send_icon, *before, expected, nullptr, waits::kUploadBound, caption, &files);
}

void send(Page& page, const TextJob& job) {
  Env& env = page.env;
  const Locators& loc = env.locators();
  for (std::uint64_t index = 0; index < job.messages.size(); ++index) {
    const auto& [number, text] = job.messages[index];
    // The web client would open the chat with nothing to send.
    const Status ready = is_blank_address_text(text)
                             ? Status::failure("The text for " + ten_digit(number) + " is empty: nothing was sent")
                             : Status();
    const std::string shown = address_text(text);
    RecipientTurn turn(page, kTextWordings, index, number, {{"the message", "message"}});
    turn.run(ready, send_address(number, text), [&] {
      turn.begin_sending();
      if (const auto button = webdriver::wait_for_presence(page.session(), env.platform.clock, loc.footer_send_button,
                                                           waits::kPageElement);
          !button) {
        return button.status();
      }
      if (Status front = bring_to_front(page); !front.ok()) return front;
      env.platform.clock.sleep_for(waits::kPauseBeforeTextClick);
      const auto before = ready_to_send(page, &loc.compose_box, shown, false);
      if (!before) return before.status();
      return turn.send_and_prove(loc.footer_send_button, *before, Expected{shown, {}}, &loc.compose_box,
                                 waits::kPendingBound, &turn.piece(0), nullptr);
    });
  }
}

void send(Page& page, const FileJob& job) {
  RecipientTurn turn(page, kFileWordings, 0, job.number, {files_piece(job.paths)});
  turn.run(files_ready(page.env, job.number, job.paths), send_address(job.number), [&] {
    return send_files(page, turn, {job.paths, page.env.locators().file_input}, turn.piece(0), nullptr);
  });
}

void send(Page& page, const FileMultipleJob& job) {
  for (std::uint64_t index = 0; index < job.groups.size(); ++index) {
    const auto& [number, paths] = job.groups[index];
    RecipientTurn turn(page, kFileMultipleWordings, index, number, {files_piece(paths)});
    turn.run(files_ready(page.env, number, paths), send_address(number), [&] {
      return send_files(page, turn, {paths, page.env.locators().file_input}, turn.piece(0), nullptr);
    });
  }
}

void send(Page& page, const MixTriple& triple) {
  Env& env = page.env;
  const Locators& loc = env.locators();
  platform::Clock& clock = env.platform.clock;
  const std::vector<std::string> paths{triple.path};
  const Message& message = triple.message;
  Status ready = files_ready(env, triple.number, paths);
  if (ready.ok() && !message.typable.ok()) {
    ready = Status::failure("The message for " + triple.number + " was refused, as " + message.typable.message() +
                            ": nothing was sent");
  }
  // A blank message would not go: the file alone is the delivery.
  std::vector<Piece> pieces{{"the file", "file"}};
  if (!message.blank) {
    pieces.push_back(triple.combined ? Piece{"the caption", "caption"} : Piece{"the message", "message"});
  }
  RecipientTurn turn(page, kMixWordings, triple.index, triple.number, pieces);
  if (triple.combined) {
    turn.run(ready, send_address(triple.number), [&] {
      return send_files(page, turn, {paths, loc.image_file_input, message.blank ? nullptr : &message.lines},
                        turn.piece(0), message.blank ? nullptr : &turn.piece(1));
    });
    return;
  }
  turn.run(ready, send_address(triple.number), [&] {
    // A pass after the page went away sends only what had not gone.
    if (turn.piece(0).delivery != Delivery::sent) {
      if (Status file = send_files(page, turn, {paths, loc.file_input}, turn.piece(0), nullptr); !file.ok()) {
        return file;
      }
    } else {
      turn.begin_sending();
    }
    if (message.blank) return Status();
    const auto box = webdriver::wait_for_presence(page.session(), clock, loc.message_box, waits::kTypingBox);
    if (!box) return box.status();
    if (Status typed = type_lines(page.session(), *box, message.lines); !typed.ok()) return typed;
    const std::string typed = typed_text(message.lines);
    if (const auto button =
            webdriver::wait_for_presence(page.session(), clock, loc.footer_send_button, waits::kSendButtonAfterTyping);
        !button) {
      return button.status();
    }
    if (Status front = bring_to_front(page); !front.ok()) return front;
    const auto before = ready_to_send(page, &loc.message_box, typed, true);
    if (!before) return before.status();
    return turn.send_and_prove(loc.footer_send_button, *before, Expected{typed, {}}, &loc.message_box,
                               waits::kPendingBound, &turn.piece(1), nullptr);
  });
}

}  // namespace

void send(Page& page, const Job& job) {
  std::visit([&page](const auto& call) { send(page, call); }, job);
}

}  // namespace tovikwap

#include "sending/send.h"

#include <chrono>
#include <exception>
#include <algorithm>
#include <functional>
#include <vector>

#include "browser/endpoint.h"
#include "sending/conversation.h"
#include "sending/message_text.h"
#include "sending/waits.h"
#include "sending/webclient.h"
#include "sending/wordings.h"
#include "webdriver/errors.h"
#include "webdriver/wait.h"

namespace tovikwap {
namespace {

using platform::Status;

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
  std::string name;
  bool plural = false;
  Delivery delivery = Delivery::not_sent;

  std::string was() const { return plural ? " were" : " was"; }
};

// What went, piece by piece, in the words of a record: "nothing was sent",
// "the file was sent; the message was not", "not known whether the message
// was sent: check the chat before sending it again".
std::string what_went(const std::vector<Piece>& pieces) {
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
        said += "not known whether " + piece.name + piece.was() + " sent";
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
  if (paths.size() == 1) return {"the file"};
  return {"the " + std::to_string(paths.size()) + " files", true};
}

// One recipient: refused before anything is sent, or the chat opened and
// marked as the turn's own, the web client's state, the invalid-number
// probe and the mode's steps, whose send clicks are proved from the
// conversation; then the outcome line: "success" only when every piece
// was proved sent.
class RecipientTurn {
 public:
  RecipientTurn(Page& page, const Wordings& words, const std::string& number, std::vector<Piece> pieces)
      : page_(page), report_(page.env.report), words_(words), number_(number), pieces_(std::move(pieces)) {}

  Piece& piece(size_t index) { return pieces_.at(index); }

  // From here on the mode's steps send: their failures are told in the
  // words for a failure while sending.
  void begin_sending() { sending_ = true; }

  // `ready` is the mode's refusal, checked once the turn has come; `send`
  // the mode's steps once the chat is open and the number valid.
  void run(const Status& ready, const std::string& address, const std::function<Status()>& send) {
    report_.line(attempt(ready, address, send) ? "success" : "error");
  }

  // Clicks `control` to send what `expected` describes and reads the
  // conversation for it: the text into `text`, the files into `files`
  // (either may be null). `box` shows the text until it is sent.
  Status send_and_prove(const webdriver::Locator& control, const Baseline& before, const Expected& expected,
                        const webdriver::Locator* box, std::chrono::minutes pending_bound, Piece* text,
                        Piece* files) {
    begin_sending();
    const SendClick click = click_to_send(page_, control);
    clicked_ = clicked_ || click.reached_page;
    if (!click.status.ok()) {
      for (Piece* piece : {text, files}) {
        if (piece != nullptr && click.reached_page) piece->delivery = Delivery::not_known;
      }
      return click.status;
    }
    const Proof proof = prove_sent(page_, before, expected, box, pending_bound);
    if (text != nullptr) text->delivery = proof.text;
    if (files != nullptr) files->delivery = proof.files;
    return proof.status;
  }

 private:
  bool attempt(const Status& ready, const std::string& address, const std::function<Status()>& send) {
    // Its reason was told once, when it was found.
    if (page_.browser.web_client_unusable) return false;
    if (page_.browser.stopped_answering) {
      return refuse("Nothing was sent to " + (words_.names_ten_digits ? ten_digit(number_) : number_) +
                    ": the browser stopped answering earlier in this job");
    }
    if (!ready.ok()) return refuse(ready.message());
    if (!step([&] {
          page_.session.navigate(address);
          return Status();
        })) {
      return false;
    }
    chat_open_ = true;
    if (!step([&] { return mark_document(page_, number_); })) return false;
    WebClientState state = WebClientState::logged_in;
    if (!step([&] {
          state = wait_for_web_client(page_);
          return Status();
        })) {
      return false;
    }
    if (state != WebClientState::logged_in) {
      page_.browser.web_client_unusable = unusable(state);
      return refuse(*page_.browser.web_client_unusable);
    }
    bool invalid = false;
    if (!step([&] {
          invalid = is_invalid_number(page_);
          return Status();
        })) {
      return false;
    }
    if (invalid) {
      words_.invalid(report_, number_);
      return false;
    }
    if (!step(send)) return false;
    if (std::all_of(pieces_.begin(), pieces_.end(), [](const Piece& p) { return p.delivery == Delivery::sent; })) {
      return true;
    }
    // Every step went through, yet a piece was not proved: never a success.
    return reported(Status::failure("The chat did not show every piece as sent"), true);
  }

  bool refuse(const std::string& why) {
    report_.error(why);
    return false;
  }

  // Runs a step; a failure, thrown by the WebDriver client or answered, is
  // reported in the words of the turn's phase.
  bool step(const std::function<Status()>& action) {
    try {
      const Status done = action();
      if (done.ok()) return true;
      if (done.kind() == Status::Kind::unresponsive) stopped_answering(done.message());
      return reported(done, true);
    } catch (const webdriver::UnresponsiveError& e) {
      stopped_answering(e.what());
      return reported(Status::failure(e.what()), true);
    } catch (const std::exception& e) {
      // The fixed lines tell such a failure before a send click; after one,
      // they do not tell what went.
      return reported(Status::failure(e.what()), clicked_);
    }
  }

  void stopped_answering(const std::string& why) {
    if (!page_.browser.stopped_answering) page_.browser.stopped_answering = why;
  }

  // Reports the failure with what went, and answers false.
  bool reported(const Status& failure, bool untold_by_fixed_lines) {
    const Failure told{failure.message() + "; " + what_went(pieces_), untold_by_fixed_lines};
    const auto report = !chat_open_ ? words_.chat_failed : sending_ ? words_.failed_sending : words_.failed_before_send;
    report(report_, number_, told);
    return false;
  }

  Page& page_;
  Report& report_;
  const Wordings& words_;
  const std::string& number_;
  std::vector<Piece> pieces_;
  // The navigation to the chat went through.
  bool chat_open_ = false;
  // The mode's sending steps have begun.
  bool sending_ = false;
  // A send click may have reached the page.
  bool clicked_ = false;
};

// The files of a recipient, none given, one that is no longer a regular
// file by the time its turn comes, or one the browser cannot open, refused.
Status files_ready(Env& env, const std::string& number, const std::vector<std::string>& paths) {
  if (paths.empty()) return Status::failure("No file was given for " + number + ": nothing was sent");
  for (const auto& path : paths) {
    if (!env.platform.files.is_regular_file(path)) {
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
    const auto box = webdriver::wait_for_presence(page.session, clock, loc.caption_box, waits::kTypingBox);
    type_lines(page.session, box, *send.caption);
    typed = typed_text(*send.caption);
    // The caption is complete, and alone in its box, before anything is
    // sent.
    if (const auto held = ready_to_send(page, &loc.caption_box, typed, true); !held) return held.status();
  }
  turn.begin_sending();
  (void)webdriver::wait_for_presence(page.session, clock, loc.preview_send_icon, waits::kPageElement);
  const auto before = ready_to_send(page, nullptr, "", false);
  if (!before) return before.status();
  Expected expected{std::nullopt, file_names(send.paths)};
  if (send.caption != nullptr) expected.text = typed;
  // The next navigation would cut an upload short: the turn waits for the
  // files' own sent icons.
  return turn.send_and_prove(loc.preview_send_icon, *before, expected, nullptr, waits::kUploadBound, caption, &files);
}

}  // namespace

void send(Page& page, const TextJob& job) {
  Env& env = page.env;
  const Locators& loc = env.locators();
  for (const auto& [number, text] : job.messages) {
    // The web client would open the chat with nothing to send.
    const Status ready = is_blank_address_text(text)
                             ? Status::failure("The text for " + ten_digit(number) + " is empty: nothing was sent")
                             : Status();
    const std::string shown = address_text(text);
    RecipientTurn turn(page, kTextWordings, number, {{"the message"}});
    turn.run(ready, send_address(number, text), [&] {
      turn.begin_sending();
      (void)webdriver::wait_for_presence(page.session, env.platform.clock, loc.footer_send_button,
                                         waits::kPageElement);
      bring_to_front(page);
      env.platform.clock.sleep_for(waits::kPauseBeforeTextClick);
      const auto before = ready_to_send(page, &loc.compose_box, shown, false);
      if (!before) return before.status();
      return turn.send_and_prove(loc.footer_send_button, *before, Expected{shown, {}}, &loc.compose_box,
                                 waits::kPendingBound, &turn.piece(0), nullptr);
    });
  }
}

void send(Page& page, const FileJob& job) {
  RecipientTurn turn(page, kFileWordings, job.number, {files_piece(job.paths)});
  turn.run(files_ready(page.env, job.number, job.paths), send_address(job.number), [&] {
    return send_files(page, turn, {job.paths, page.env.locators().file_input}, turn.piece(0), nullptr);
  });
}

void send(Page& page, const FileMultipleJob& job) {
  for (const auto& [number, paths] : job.groups) {
    RecipientTurn turn(page, kFileMultipleWordings, number, {files_piece(paths)});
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
  std::vector<Piece> pieces{{"the file"}};
  if (!message.blank) pieces.push_back({triple.combined ? "the caption" : "the message"});
  RecipientTurn turn(page, kMixWordings, triple.number, pieces);
  if (triple.combined) {
    turn.run(ready, send_address(triple.number), [&] {
      return send_files(page, turn, {paths, loc.image_file_input, message.blank ? nullptr : &message.lines},
                        turn.piece(0), message.blank ? nullptr : &turn.piece(1));
    });
    return;
  }
  turn.run(ready, send_address(triple.number), [&] {
    if (Status file = send_files(page, turn, {paths, loc.file_input}, turn.piece(0), nullptr); !file.ok()) {
      return file;
    }
    if (message.blank) return Status();
    const auto box = webdriver::wait_for_presence(page.session, clock, loc.message_box, waits::kTypingBox);
    type_lines(page.session, box, message.lines);
    const std::string typed = typed_text(message.lines);
    (void)webdriver::wait_for_presence(page.session, clock, loc.footer_send_button, waits::kSendButtonAfterTyping);
    bring_to_front(page);
    const auto before = ready_to_send(page, &loc.message_box, typed, true);
    if (!before) return before.status();
    return turn.send_and_prove(loc.footer_send_button, *before, Expected{typed, {}}, &loc.message_box,
                               waits::kPendingBound, &turn.piece(1), nullptr);
  });
}

}  // namespace tovikwap

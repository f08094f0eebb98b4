#include "sending/send.h"

#include <chrono>
#include <exception>
#include <functional>
#include <vector>

#include "browser/endpoint.h"
#include "sending/message_text.h"
#include "sending/waits.h"
#include "sending/webclient.h"
#include "sending/wordings.h"
#include "webdriver/errors.h"
#include "webdriver/wait.h"

namespace tovikwap {
namespace {

using platform::Status;

// A delivery the page did not confirm, when `gone` is not ok.
Status confirmed(const Status& gone, const std::string& what) {
  if (gone.ok()) return {};
  return Status::failure(what + " was not confirmed sent: " + gone.message());
}

// What a mode does in a recipient's turn after the probe. Empty steps are
// skipped. A step answers a failure when the page did not take or confirm
// the delivery; a failure of the browser or of a look arrives as the
// WebDriver client's exception.
struct Steps {
  std::string address;
  // Up to the send click.
  std::function<Status()> before_send;
  // The send click and what follows until the delivery is confirmed.
  std::function<Status()> send;
  // A look that ends the turn whether the send went through or not, while
  // the browser answers, so that a message still pending is not cut off by
  // the next navigation; it confirms the delivery.
  std::function<Status()> settle;
};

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

// One recipient: refused before anything is sent, or the chat opened and
// marked as the turn's own, the web client's state, the invalid-number
// probe, the mode's steps and the confirmation; then the outcome line.
class RecipientTurn {
 public:
  RecipientTurn(Page& page, const Wordings& words, const std::string& number)
      : page_(page), report_(page.env.report), words_(words), number_(number) {}

  // `ready` is the mode's refusal, checked once the turn has come.
  void run(const Status& ready, const Steps& steps) { report_.line(attempt(ready, steps) ? "success" : "error"); }

 private:
  using Reporter = void (*)(Report&, const std::string&, const Failure&);

  bool attempt(const Status& ready, const Steps& steps) {
    // Its reason was told once, when it was found.
    if (page_.browser.web_client_unusable) return false;
    if (page_.browser.stopped_answering) {
      return refuse("Nothing was sent to " + (words_.names_ten_digits ? ten_digit(number_) : number_) +
                    ": the browser stopped answering earlier in this job");
    }
    if (!ready.ok()) return refuse(ready.message());
    if (!step([&] { page_.session.navigate(steps.address); }, words_.chat_failed)) return false;
    const std::function<Status()> mark = [&] { return mark_document(page_, number_); };
    if (!step(mark, words_.failed_before_send)) return false;
    WebClientState state = WebClientState::logged_in;
    if (!step([&] { state = wait_for_web_client(page_); }, words_.failed_before_send)) return false;
    if (state != WebClientState::logged_in) {
      page_.browser.web_client_unusable = unusable(state);
      return refuse(*page_.browser.web_client_unusable);
    }
    bool invalid = false;
    bool sent = step([&] { invalid = is_invalid_number(page_); }, words_.failed_before_send);
    if (invalid) {
      words_.invalid(report_, number_);
      return false;
    }
    sent = sent && step(steps.before_send, words_.failed_before_send) && step(steps.send, words_.failed_sending);
    if (steps.settle && !page_.browser.stopped_answering) {
      // A message that did not go leaves nothing to confirm; a failure of
      // the look is still told.
      Status settled;
      if (!step([&] { settled = steps.settle(); }, words_.chat_failed)) return false;
      if (!sent) return false;
      return reported(confirmed(settled, "The message"), words_.failed_sending);
    }
    return sent;
  }

  bool refuse(const std::string& why) {
    report_.error(why);
    return false;
  }

  bool step(const std::function<void()>& action, Reporter report_failure) {
    if (!action) return true;
    const std::function<Status()> answering_ok = [&] {
      action();
      return Status();
    };
    return step(answering_ok, report_failure);
  }

  // Runs the action; a failure is reported through `report_failure`.
  bool step(const std::function<Status()>& action, Reporter report_failure) {
    if (!action) return true;
    try {
      return reported(action(), report_failure);
    } catch (const webdriver::UnresponsiveError& e) {
      if (!page_.browser.stopped_answering) page_.browser.stopped_answering = e.what();
      report_failure(report_, number_, {e.what(), true});
    } catch (const std::exception& e) {
      report_failure(report_, number_, {e.what(), false});
    }
    return false;
  }

  // True when the delivery was confirmed; otherwise reports why not.
  bool reported(const Status& confirmation, Reporter report_failure) {
    if (confirmation.ok()) return true;
    report_failure(report_, number_, {confirmation.message(), true});
    return false;
  }

  Page& page_;
  Report& report_;
  const Wordings& words_;
  const std::string& number_;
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

// Attach, preview, send, the preview closed and the upload over: the steps
// of every mode that sends files. `in_preview` runs in the preview before
// its send click, `after_upload` once the upload is over.
Steps file_steps(Page& page, const std::string& number, const std::vector<std::string>& paths,
                 const webdriver::Locator& input, std::chrono::seconds upload_quiet,
                 std::function<Status()> in_preview = {}, std::function<Status()> after_upload = {}) {
  return {
      .address = send_address(number),
      .before_send =
          [&page, &paths, &input, in_preview] {
            const Status attached = attach_files(page, input, paths);
            return attached.ok() && in_preview ? in_preview() : attached;
          },
      .send =
          [&page, upload_quiet, after_upload] {
            const webdriver::Element icon = preview_send_icon(page);
            if (Status clicked = click_to_send(page, icon); !clicked.ok()) return clicked;
            if (Status closed = wait_for_preview_to_close(page, icon); !closed.ok()) return closed;
            // The next navigation would cut an upload short.
            const Status uploaded = confirmed(wait_for_upload(page, upload_quiet), "The file");
            return uploaded.ok() && after_upload ? after_upload() : uploaded;
          },
      .settle = {},
  };
}

}  // namespace

void send(Page& page, const TextJob& job) {
  Env& env = page.env;
  for (const auto& [number, text] : job.messages) {
    // The web client would open the chat with nothing to send.
    const Status ready = is_blank_address_text(text)
                             ? Status::failure("The text for " + ten_digit(number) + " is empty: nothing was sent")
                             : Status();
    const std::string shown = address_text(text);
    RecipientTurn(page, kTextWordings, number)
        .run(ready, {.address = send_address(number, text),
                     .before_send = {},
                     .send =
                         [&] {
                           const auto box = webdriver::wait_for_presence(
                               page.session, env.platform.clock, env.locators().message_box, waits::kTypingBox);
                           return send_from_box(page, box, shown, waits::kPageElement, waits::kPauseBeforeTextClick);
                         },
                     .settle = [&] { return wait_for_pending(page); }});
  }
}

void send(Page& page, const FileJob& job) {
  RecipientTurn(page, kFileWordings, job.number)
      .run(files_ready(page.env, job.number, job.paths),
           file_steps(page, job.number, job.paths, page.env.locators().file_input, waits::kUploadQuiet));
}

void send(Page& page, const FileMultipleJob& job) {
  for (const auto& [number, paths] : job.groups) {
    RecipientTurn(page, kFileMultipleWordings, number)
        .run(files_ready(page.env, number, paths),
             file_steps(page, number, paths, page.env.locators().file_input, waits::kUploadQuiet));
  }
}

void send(Page& page, const MixTriple& triple) {
  Env& env = page.env;
  webdriver::Session& session = page.session;
  const std::vector<std::string> paths{triple.path};
  const Message& message = triple.message;
  Status ready = files_ready(env, triple.number, paths);
  if (ready.ok() && !message.typable.ok()) {
    ready = Status::failure("The message for " + triple.number + " was refused, as " + message.typable.message() +
                            ": nothing was sent");
  }
  platform::Clock& clock = env.platform.clock;
  const std::string typed = typed_text(message.lines);
  // The box the message is typed into.
  const auto type_into = [&](const webdriver::Locator& locator) {
    const auto box = webdriver::wait_for_presence(session, clock, locator, waits::kTypingBox);
    type_lines(session, box, message.lines);
    return box;
  };
  // A blank message would not go: the file alone is the delivery.
  Steps steps = triple.combined
                    ? file_steps(page, triple.number, paths, env.locators().image_file_input, waits::kUploadQuiet,
                                 [&] {
                                   if (message.blank) return Status();
                                   return box_holds(page, type_into(env.locators().caption_box), typed);
                                 })
                    : file_steps(page, triple.number, paths, env.locators().file_input, waits::kUploadQuietBeforeMessage,
                                 {}, [&] {
                                   if (message.blank) return Status();
                                   const Status sent = send_from_box(page, type_into(env.locators().message_box),
                                                                     typed, waits::kSendButtonAfterTyping);
                                   if (!sent.ok()) return sent;
                                   // The next navigation would cut a pending message off.
                                   return confirmed(wait_for_pending_to_clear(page), "The message");
                                 });
  RecipientTurn(page, kMixWordings, triple.number).run(ready, steps);
}

}  // namespace tovikwap

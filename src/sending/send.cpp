#include "sending/send.h"

#include <chrono>
#include <exception>
#include <functional>
#include <vector>

#include "sending/focus.h"
#include "sending/message_text.h"
#include "sending/waits.h"
#include "sending/webclient.h"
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

// Why a step of a recipient's turn failed.
struct Failure {
  std::string reason;
  // The fixed lines of a report do not tell this cause: an unconfirmed
  // delivery or a browser that stopped answering.
  bool untold_by_fixed_lines;
};

// How one mode reports a recipient's turn; the application that starts the
// program reads these wordings, spelling included. Each is given the full
// number.
struct Wordings {
  // Refusals name the recipient by the ten digits given, or by the full number.
  bool names_ten_digits;
  // The chat could not be opened.
  void (*chat_failed)(Report& report, const std::string& number, const Failure& failure);
  void (*invalid)(Report& report, const std::string& number);
  // A step failed before the send click,
  void (*failed_before_send)(Report& report, const std::string& number, const Failure& failure);
  // or from the send click on, the confirmation of the delivery included.
  void (*failed_sending)(Report& report, const std::string& number, const Failure& failure);
};

constexpr const char* kInvalidRecord = "Error - Invalid Phone Number";

void text_failed(Report& report, const std::string& number, const Failure& failure) {
  report.record(
      "Error - Some error occured while sending a text message! Either internet issue or wrong Whatsapp number : %s !",
      ten_digit(number));
  report.line(fill("Some error Occurred! for number {} ", ten_digit(number)));
  report.line(failure.reason);
}

const Wordings kTextWordings{
    .names_ten_digits = true,
    .chat_failed =
        [](Report& report, const std::string&, const Failure& failure) {
          report.record("Error - Some Error Occured while sending a text message! Could be an internet issue!");
          report.line(failure.reason);
          report.record(std::string("Error - ") + failure.reason);
          report.line("Some error Occurred!");
        },
    .invalid =
        [](Report& report, const std::string& number) {
          report.record(kInvalidRecord);
          report.line(fill("Error - Phone number {} is invalid", ten_digit(number)));
        },
    .failed_before_send = text_failed,
    .failed_sending = text_failed,
};

// A failure before the sending of the files, with the full number; and
// while sending them, with the ten digits.
void file_outer(Report& report, const std::string& number) {
  report.record(
      "Error - Some error occured while sending a file! Either internet issue or wrong Whatsapp number : %s !", number);
  report.line(fill("Check if {} is a valid Whatsapp Number or not!", number));
}

void file_inner(Report& report, const std::string& number) {
  report.record(
      "Error - Some error occured while sending a file! Either internet issue or wrong Whatsapp Number : %s !",
      ten_digit(number));
  report.line("Some error occured while sending a file! Either internet issue or wrong Whatsapp Number!");
}

void invalid_phone_number(Report& report, const std::string& number) {
  report.record(kInvalidRecord);
  report.line(fill("Error - Invalid phone number {}", number));
}

void file_failed(Report& report, const std::string&, const Failure& failure) {
  report.record("Error - Some Error Occured while sending a file! Could be an internet issue!");
  report.line("Some Error Occurred!!");
  report.line(failure.reason);
}

void file_failed_sending(Report& report, const std::string& number, const Failure& failure) {
  file_inner(report, number);
  report.line(failure.reason);
}

const Wordings kFileWordings{
    .names_ten_digits = false,
    .chat_failed = file_failed,
    .invalid = invalid_phone_number,
    .failed_before_send = file_failed,
    .failed_sending = file_failed_sending,
};

void group_failed(Report& report, const std::string& number, const Failure& failure) {
  file_outer(report, number);
  report.line(failure.reason);
}

const Wordings kFileMultipleWordings{
    .names_ten_digits = false,
    .chat_failed = group_failed,
    .invalid =
        [](Report& report, const std::string&) {
          report.record(kInvalidRecord);
          report.line(kInvalidRecord);
        },
    .failed_before_send = group_failed,
    .failed_sending = file_failed_sending,
};

const Wordings kMixWordings{
    .names_ten_digits = false,
    .chat_failed = group_failed,
    .invalid = invalid_phone_number,
    .failed_before_send =
        [](Report& report, const std::string& number, const Failure& failure) {
          file_outer(report, number);
          if (failure.untold_by_fixed_lines) report.line(failure.reason);
        },
    .failed_sending =
        [](Report& report, const std::string& number, const Failure& failure) {
          file_inner(report, number);
          if (failure.untold_by_fixed_lines) report.line(failure.reason);
        },
};

// What a mode does in a recipient's turn after the probe. Empty steps are
// skipped. A step answers a failure when the page did not confirm the
// delivery; a failure of the browser or of a look arrives as the WebDriver
// client's exception.
struct Steps {
  std::string address;
  // Up to the send click.
  std::function<void()> before_send;
  // The send click and what follows until the delivery is confirmed.
  std::function<Status()> send;
  // A look that ends the turn whether the send went through or not, while
  // the browser answers, so that a message still pending is not cut off by
  // the next navigation; it confirms the delivery.
  std::function<Status()> settle;
};

// One recipient: refused before anything is sent, or the chat opened, the
// invalid-number probe, the mode's steps and the confirmation; then the
// outcome line.
class RecipientTurn {
 public:
  RecipientTurn(Page& page, const Wordings& words, const std::string& number)
      : page_(page), report_(page.env.report), words_(words), number_(number) {}

  // `ready` is the mode's refusal, checked once the turn has come.
  bool run(const Status& ready, const Steps& steps) {
    const bool sent = attempt(ready, steps);
    report_.line(sent ? "success" : "error");
    return sent;
  }

 private:
  using Reporter = void (*)(Report&, const std::string&, const Failure&);

  bool attempt(const Status& ready, const Steps& steps) {
    if (page_.browser.stopped_answering) {
      return refuse("Nothing was sent to " + (words_.names_ten_digits ? ten_digit(number_) : number_) +
                    ": the browser stopped answering earlier in this job");
    }
    if (!ready.ok()) return refuse(ready.message());
    if (!step([&] { page_.driver.navigate(steps.address); }, words_.chat_failed)) return false;
    bool invalid = false;
    bool sent = step([&] { invalid = is_invalid_number(page_.env, page_.driver); }, words_.failed_before_send);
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

// Attach, preview, send and wait for the upload: the steps of every mode
// that sends files. `extra_before_send` runs in the preview,
// `extra_after_upload` once the upload is over.
Steps file_steps(Page& page, const std::string& number, const std::vector<std::string>& paths,
                 const webdriver::Locator& input, std::chrono::seconds upload_quiet,
                 std::function<void()> extra_before_send = {}, std::function<Status()> extra_after_upload = {}) {
  Env& env = page.env;
  webdriver::Session& driver = page.driver;
  return {
      .address = send_address(number),
      .before_send =
          [&env, &driver, &paths, &input, extra_before_send] {
            attach_files(env, driver, input, paths);
            if (extra_before_send) extra_before_send();
          },
      .send =
          [&env, &driver, upload_quiet, extra_after_upload] {
            click_preview_send(env, driver);
            // The next navigation would cut an upload short.
            const Status uploaded = confirmed(wait_for_upload(env, driver, upload_quiet), "The file");
            if (!uploaded.ok() || !extra_after_upload) return uploaded;
            return extra_after_upload();
          },
      .settle = {},
  };
}

}  // namespace

Flow send(Page& page, const TextJob& job) {
  Env& env = page.env;
  for (const auto& [number, text] : job.messages) {
    // The web client would open the chat with nothing to send.
    const Status ready = is_blank_address_text(text)
                             ? Status::failure("The text for " + ten_digit(number) + " is empty: nothing was sent")
                             : Status();
    RecipientTurn(page, kTextWordings, number)
        .run(ready, {.address = send_address(number, text),
                     .before_send = {},
                     .send = [&]() -> Status {
                       const auto button = webdriver::wait_for_presence(
                           page.driver, env.platform.clock, env.locators.footer_send_button, waits::kPageElement);
                       set_focus(env.platform.desktop);
                       env.platform.clock.sleep_for(waits::kPauseBeforeTextClick);
                       page.driver.click(button);
                       return {};  // the pending look confirms it
                     },
                     .settle = [&] { return wait_for_pending(env, page.driver); }});
  }
  return Flow::go_on;
}

Flow send(Page& page, const FileJob& job) {
  const bool sent =
      RecipientTurn(page, kFileWordings, job.number)
          .run(files_ready(page.env, job.number, job.paths),
               file_steps(page, job.number, job.paths, page.env.locators.file_input, waits::kUploadQuiet));
  return sent ? Flow::go_on : Flow::stop;
}

Flow send(Page& page, const FileMultipleJob& job) {
  for (const auto& [number, paths] : job.groups) {
    RecipientTurn(page, kFileMultipleWordings, number)
        .run(files_ready(page.env, number, paths),
             file_steps(page, number, paths, page.env.locators.file_input, waits::kUploadQuiet));
  }
  return Flow::go_on;
}

Flow send(Page& page, const MixTriple& triple) {
  Env& env = page.env;
  webdriver::Session& driver = page.driver;
  const std::vector<std::string> paths{triple.path};
  const Message& message = triple.message;
  Status ready = files_ready(env, triple.number, paths);
  if (ready.ok() && !message.typable.ok()) {
    ready = Status::failure("The message for " + triple.number + " was refused, as " + message.typable.message() +
                            ": nothing was sent");
  }
  platform::Clock& clock = env.platform.clock;
  // A blank message would not go: the file alone is the delivery.
  const auto type_into = [&](const webdriver::Locator& box) {
    type_lines(driver, webdriver::wait_for_presence(driver, clock, box, waits::kTypingBox), message.lines);
  };
  Steps steps = triple.combined
                    ? file_steps(page, triple.number, paths, env.locators.image_file_input, waits::kUploadQuiet,
                                 [&] {
                                   if (!message.blank) type_into(env.locators.caption_box);
                                 })
                    : file_steps(page, triple.number, paths, env.locators.file_input, waits::kUploadQuietBeforeMessage,
                                 {}, [&]() -> Status {
                                   if (message.blank) return {};
                                   type_into(env.locators.message_box);
                                   const auto button = webdriver::wait_for_presence(
                                       driver, clock, env.locators.footer_send_button, waits::kSendButtonAfterTyping);
                                   set_focus(env.platform.desktop);
                                   driver.click(button);
                                   // The next navigation would cut a pending message off.
                                   return confirmed(wait_for_pending_to_clear(env, driver), "The message");
                                 });
  RecipientTurn(page, kMixWordings, triple.number).run(ready, steps);
  return Flow::go_on;
}

}  // namespace tovikwap

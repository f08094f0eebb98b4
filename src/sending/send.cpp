#include "sending/send.h"

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

#include "sending/focus.h"
#include "sending/waits.h"
#include "sending/webclient.h"
#include "webdriver/errors.h"
#include "webdriver/wait.h"

namespace tovikwap {
namespace {

constexpr const char* kInvalidRecord = "Error - Invalid Phone Number";

// The reports of the file-sending routines: the inner one for a failure
// while sending the attachment (ten-digit number), the outer one for a
// failure before it (full number).
void report_file_inner(Env& env, const std::string& number) {
  env.report.record(
      "Error - Some error occured while sending a file! Either internet issue or wrong Whatsapp Number : %s !",
      ten_digit(number));
  env.report.line("Some error occured while sending a file! Either internet issue or wrong Whatsapp Number!");
}

void report_file_outer(Env& env, const std::string& number) {
  env.report.record(
      "Error - Some error occured while sending a file! Either internet issue or wrong Whatsapp number : %s !",
      number);
  env.report.line(fill("Check if {} is a valid Whatsapp Number or not!", number));
}

void report_file_invalid(Env& env, const std::string& number) {
  env.report.record(kInvalidRecord);
  env.report.line(fill("Error - Invalid phone number {}", number));
}

void print_outcome(Env& env, bool is_sent) { env.report.line(is_sent ? "success" : "error"); }

// A recipient's delivery that the page did not confirm; the description says
// why.
class NotConfirmed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws NotConfirmed unless the wait ended because the marker was gone.
void confirm(const WaitOutcome& outcome, const std::string& what) {
  if (outcome.end != WaitOutcome::End::quiet) throw NotConfirmed(what + " was not confirmed sent: " + outcome.why);
}

// The job's later recipients fail at once once the browser stopped answering.
void remember_if_unresponsive(Env& env, const std::exception& e) {
  if (!env.unresponsive_browser && dynamic_cast<const webdriver::UnresponsiveError*>(&e)) {
    env.unresponsive_browser = e.what();
  }
}

// The description of the failures whose cause a handler's fixed lines
// would not tell: an unconfirmed delivery and a browser that stopped
// answering.
bool tells_its_cause(const std::exception& e) {
  return dynamic_cast<const NotConfirmed*>(&e) || dynamic_cast<const webdriver::UnresponsiveError*>(&e);
}

// Ends a recipient's turn before anything reaches the page.
void refuse(Env& env, const std::string& why) {
  env.report.record("Error - " + why);
  env.report.line("Error! " + why);
  print_outcome(env, false);
}

std::optional<std::string> unresponsive_refusal(const Env& env, const std::string& number) {
  if (!env.unresponsive_browser) return std::nullopt;
  return "Nothing was sent to " + number + ": the browser stopped answering earlier in this job";
}

// Why the files of a recipient cannot go: none given, or one that is no
// longer a regular file by the time its turn comes.
std::optional<std::string> files_refusal(Env& env, const std::string& number, const std::vector<std::string>& paths) {
  if (paths.empty()) return "No file was given for " + number + ": nothing was sent";
  for (const auto& path : paths) {
    if (!env.platform.files.is_regular_file(path)) {
      return "The file " + path + " for " + number + " is gone or no longer a regular file: nothing was sent";
    }
  }
  return std::nullopt;
}

// The checks of a recipient of the file modes, before its navigation.
std::optional<std::string> file_turn_refusal(Env& env, const std::string& number,
                                             const std::vector<std::string>& paths) {
  if (auto why = unresponsive_refusal(env, number)) return why;
  return files_refusal(env, number, paths);
}

// The checks of a recipient of the mixed modes, before its navigation.
std::optional<std::string> mixed_refusal(Env& env, const std::string& number, const std::vector<std::string>& paths,
                                         const std::string& message) {
  if (auto why = file_turn_refusal(env, number, paths)) return why;
  if (auto why = message_refusal(message)) {
    return "The message for " + number + " was refused, as " + *why + ": nothing was sent";
  }
  return std::nullopt;
}

// Navigates to the chat; a failure is reported like the routine's outer
// handler, with the failure's description, and the recipient counts as not
// sent.
bool open_chat(Env& env, webdriver::Session& driver, const std::string& number) {
  try {
    driver.navigate(send_address(number));
    return true;
  } catch (const std::exception& e) {
    remember_if_unresponsive(env, e);
    report_file_outer(env, number);
    env.report.line(e.what());
    return false;
  }
}

void click_preview_send(Env& env, webdriver::Session& driver) {
  const auto icon = webdriver::wait_for_presence(driver, env.platform.clock, env.locators.preview_send_icon, waits::kPageElement);
  driver.click(icon);
}

// How the file turns of the routines differ; their steps are the same:
// attach the files through `input`, `before_send` in the preview, the send
// click, the wait until no upload has shown for `upload_quiet`, then
// `after_upload`.
struct FileTurn {
  const webdriver::Locator& input;
  std::function<void()> before_send = [] {};
  std::chrono::seconds upload_quiet = waits::kUploadQuiet;
  std::function<void()> after_upload = [] {};
  // Whether a failure while sending is always described, or only when the
  // fixed report lines would not tell its cause.
  bool describe_every_failure = false;
};

// A failure before the send click passes to the caller; one from the send
// click on is reported here as a failure while sending. True when every
// step went through.
bool send_attachment(Env& env, webdriver::Session& driver, const std::string& number,
                     const std::vector<std::string>& paths, const FileTurn& turn) {
  attach_files(env, driver, turn.input, paths);
  turn.before_send();
  try {
    click_preview_send(env, driver);
    // The next navigation would cut an upload short.
    confirm(wait_for_upload(env, driver, turn.upload_quiet), "The file");
    turn.after_upload();
    return true;
  } catch (const std::exception& e) {
    remember_if_unresponsive(env, e);
    report_file_inner(env, number);
    if (turn.describe_every_failure || tells_its_cause(e)) env.report.line(e.what());
    return false;
  }
}

// The files of a `file` or `file_multiple` turn, alone.
bool send_files_to(Env& env, webdriver::Session& driver, const std::string& number,
                   const std::vector<std::string>& paths) {
  return send_attachment(env, driver, number, paths,
                         {.input = env.locators.file_input, .describe_every_failure = true});
}

// One recipient of the mixed modes: the chat, the probe, then its file turn,
// whose failures before the send click are reported as failures before the
// sending.
void send_one_with_file(Env& env, webdriver::Session& driver, const std::string& number,
                        const std::vector<std::string>& paths, const FileTurn& turn) {
  bool is_sent = false;
  if (open_chat(env, driver, number)) {
    try {
      if (is_invalid_number(env, driver)) {
        report_file_invalid(env, number);
      } else {
        is_sent = send_attachment(env, driver, number, paths, turn);
      }
    } catch (const std::exception& e) {
      remember_if_unresponsive(env, e);
      report_file_outer(env, number);
      if (tells_its_cause(e)) env.report.line(e.what());
    }
  }
  print_outcome(env, is_sent);
}

}  // namespace

void send_text_msg(Env& env, webdriver::Session& driver, const std::vector<std::string>& numbers,
                   const std::vector<std::string>& texts) {
  for (size_t i = 0; i < numbers.size(); ++i) {
    const std::string& number = numbers[i];
    const std::string text = i < texts.size() ? texts[i] : std::string();
    if (auto why = unresponsive_refusal(env, ten_digit(number))) {
      refuse(env, *why);
      continue;
    }
    // The web client would open the chat with nothing to send.
    if (is_blank_address_text(text)) {
      refuse(env, "The text for " + ten_digit(number) + " is empty: nothing was sent");
      continue;
    }
    bool is_sent = false;
    try {
      driver.navigate(send_address(number, text));
      const auto report_inner = [&](const std::string& why) {
        env.report.record(
            "Error - Some error occured while sending a text message! Either internet issue or wrong Whatsapp "
            "number : %s !",
            ten_digit(number));
        env.report.line(fill("Some error Occurred! for number {} ", ten_digit(number)));
        env.report.line(why);
      };
      bool clicked = false;
      try {
        if (is_invalid_number(env, driver)) {
          env.report.record(kInvalidRecord);
          env.report.line(fill("Error - Phone number {} is invalid", ten_digit(number)));
          print_outcome(env, false);
          continue;
        }
        const auto button =
            webdriver::wait_for_presence(driver, env.platform.clock, env.locators.footer_send_button, waits::kPageElement);
        set_focus(env.platform.desktop);
        env.platform.clock.sleep_for(waits::kPauseBeforeTextClick);
        driver.click(button);
        clicked = true;
      } catch (const std::exception& e) {
        remember_if_unresponsive(env, e);
        report_inner(e.what());
      }
      if (!env.unresponsive_browser) {
        const WaitOutcome pending = wait_for_pending(env, driver);
        if (clicked && pending.end != WaitOutcome::End::quiet) {
          report_inner("The message was not confirmed sent: " + pending.why);
          clicked = false;
        }
      }
      is_sent = clicked;
    } catch (const std::exception& e) {
      remember_if_unresponsive(env, e);
      env.report.record("Error - Some Error Occured while sending a text message! Could be an internet issue!");
      env.report.line(e.what());
      env.report.record(std::string("Error - ") + e.what());
      env.report.line("Some error Occurred!");
    }
    print_outcome(env, is_sent);
  }
}

Flow send_file(Env& env, webdriver::Session& driver, const std::string& number,
               const std::vector<std::string>& paths) {
  if (auto why = file_turn_refusal(env, number, paths)) {
    refuse(env, *why);
    return Flow::stop;
  }
  bool is_sent = false;
  try {
    driver.navigate(send_address(number));
    if (is_invalid_number(env, driver)) {
      report_file_invalid(env, number);
    } else {
      is_sent = send_files_to(env, driver, number, paths);
    }
  } catch (const std::exception& e) {
    remember_if_unresponsive(env, e);
    env.report.record("Error - Some Error Occured while sending a file! Could be an internet issue!");
    env.report.line("Some Error Occurred!!");
    env.report.line(e.what());
  }
  print_outcome(env, is_sent);
  return is_sent ? Flow::go_on : Flow::stop;
}

void send_file_multiple(Env& env, webdriver::Session& driver, const RecipientMap& recipients) {
  for (const auto& [number, paths] : recipients.entries()) {
    if (auto why = file_turn_refusal(env, number, paths)) {
      refuse(env, *why);
      continue;
    }
    bool is_sent = false;
    if (open_chat(env, driver, number)) {
      try {
        if (is_invalid_number(env, driver)) {
          env.report.record(kInvalidRecord);
          env.report.line(kInvalidRecord);
        } else {
          is_sent = send_files_to(env, driver, number, paths);
        }
      } catch (const std::exception& e) {
        remember_if_unresponsive(env, e);
        report_file_outer(env, number);
        env.report.line(e.what());
      }
    }
    print_outcome(env, is_sent);
  }
}

void send_mix(Env& env, webdriver::Session& driver, const std::string& number, const std::vector<std::string>& paths,
              const std::string& message) {
  if (auto why = mixed_refusal(env, number, paths, message)) {
    refuse(env, *why);
    return;
  }
  // A blank message would not go: the file alone is the delivery.
  const bool has_message = !is_blank_message(message);
  platform::Clock& clock = env.platform.clock;
  send_one_with_file(env, driver, number, paths,
                     {.input = env.locators.file_input,
                      .upload_quiet = waits::kUploadQuietBeforeMessage,
                      .after_upload = [&] {
                        if (!has_message) return;
                        const auto box = webdriver::wait_for_presence(driver, clock, env.locators.message_box, waits::kTypingBox);
                        type_lines(driver, box, message);
                        const auto button =
                            webdriver::wait_for_presence(driver, clock, env.locators.footer_send_button, waits::kSendButtonAfterTyping);
                        set_focus(env.platform.desktop);
                        driver.click(button);
                        // The next navigation would cut a pending message off.
                        confirm(wait_for_pending_to_clear(env, driver), "The message");
                      }});
}

void send_mix_combined(Env& env, webdriver::Session& driver, const std::string& number,
                       const std::vector<std::string>& paths, const std::string& caption) {
  if (auto why = mixed_refusal(env, number, paths, caption)) {
    refuse(env, *why);
    return;
  }
  const bool has_caption = !is_blank_message(caption);
  send_one_with_file(env, driver, number, paths,
                     {.input = env.locators.image_file_input, .before_send = [&] {
                        if (!has_caption) return;
                        const auto box =
                            webdriver::wait_for_presence(driver, env.platform.clock, env.locators.caption_box, waits::kTypingBox);
                        type_lines(driver, box, caption);
                      }});
}

}  // namespace tovikwap

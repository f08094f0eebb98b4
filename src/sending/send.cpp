#include "sending/send.h"

#include <chrono>

#include "sending/webclient.h"
#include "session/session.h"
#include "webdriver/wait.h"

namespace tovikwap {
namespace {

using std::chrono::seconds;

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

// Navigates to the chat; a failure is reported like the routine's outer
// handler, with the failure's description, and the recipient counts as not
// sent.
bool open_chat(Env& env, webdriver::Session& driver, const std::string& number) {
  try {
    driver.navigate(send_address(number));
    return true;
  } catch (const std::exception& e) {
    report_file_outer(env, number);
    env.report.line(e.what());
    return false;
  }
}

void click_preview_send(Env& env, webdriver::Session& driver) {
  const auto icon = webdriver::wait_for_presence(driver, env.platform.clock, env.locators.preview_send_icon, 60);
  driver.click(icon);
}

// One recipient of the mixed modes: the chat, the probe, then `steps`, whose
// failures are reported as failures before the sending. The outcome is what
// `steps` returns.
template <typename Steps>
void send_one_with_file(Env& env, webdriver::Session& driver, const std::string& phone, Steps steps) {
  bool is_sent = false;
  if (open_chat(env, driver, phone)) {
    try {
      if (is_invalid_number(env, driver)) {
        report_file_invalid(env, phone);
      } else {
        is_sent = steps();
      }
    } catch (const std::exception&) {
      report_file_outer(env, phone);
    }
  }
  print_outcome(env, is_sent);
}

// The steps that send; a failure among them is reported as a failure while
// sending. True when they all went through.
template <typename Steps>
bool sending_steps(Env& env, const std::string& phone, Steps steps) {
  try {
    steps();
    return true;
  } catch (const std::exception&) {
    report_file_inner(env, phone);
    return false;
  }
}

}  // namespace

void send_text_msg(Env& env, webdriver::Session& driver, const std::vector<std::string>& phone,
                   const std::vector<std::string>& filepath, const std::string&) {
  for (size_t i = 0; i < phone.size(); ++i) {
    const std::string& number = phone[i];
    const std::string text = i < filepath.size() ? filepath[i] : std::string();
    bool is_sent = false;
    try {
      driver.navigate(send_address(number, text));
      bool clicked = false;
      try {
        if (is_invalid_number(env, driver)) {
          env.report.record(kInvalidRecord);
          env.report.line(fill("Error - Phone number {} is invalid", ten_digit(number)));
          print_outcome(env, false);
          continue;
        }
        const auto button =
            webdriver::wait_for_presence(driver, env.platform.clock, env.locators.footer_send_button, 60);
        set_focus(env);
        env.platform.clock.sleep_for(seconds(1));
        driver.click(button);
        clicked = true;
      } catch (const std::exception& e) {
        env.report.record(
            "Error - Some error occured while sending a text message! Either internet issue or wrong Whatsapp "
            "number : %s !",
            ten_digit(number));
        env.report.line(fill("Some error Occurred! for number {} ", ten_digit(number)));
        env.report.line(e.what());
      }
      wait_for_pending(env, driver);
      is_sent = clicked;
    } catch (const std::exception& e) {
      env.report.record("Error - Some Error Occured while sending a text message! Could be an internet issue!");
      env.report.line(e.what());
      env.report.record(std::string("Error - ") + e.what());
      env.report.line("Some error Occurred!");
    }
    print_outcome(env, is_sent);
  }
}

Flow send_file(Env& env, webdriver::Session& driver, const std::string& phone,
               const std::vector<std::string>& filesrc, const std::string&) {
  bool is_sent = false;
  try {
    driver.navigate(send_address(phone));
    if (is_invalid_number(env, driver)) {
      report_file_invalid(env, phone);
    } else {
      attach_files(env, driver, env.locators.file_input, filesrc);
      try {
        click_preview_send(env, driver);
        // The next job's navigation would cut an upload short.
        wait_for_upload(env, driver, 5);
        is_sent = true;
      } catch (const std::exception& e) {
        report_file_inner(env, phone);
        env.report.line(e.what());
      }
    }
  } catch (const std::exception& e) {
    env.report.record("Error - Some Error Occured while sending a file! Could be an internet issue!");
    env.report.line("Some Error Occurred!!");
    env.report.line(e.what());
  }
  print_outcome(env, is_sent);
  return is_sent ? Flow::go_on : Flow::stop;
}

void send_file_multiple(Env& env, webdriver::Session& driver, const std::string&, const RecipientMap& filesrc,
                        const std::string&) {
  for (const auto& [number, paths] : filesrc.entries()) {
    bool is_sent = false;
    if (open_chat(env, driver, number)) {
      try {
        if (is_invalid_number(env, driver)) {
          env.report.record(kInvalidRecord);
          env.report.line(kInvalidRecord);
        } else {
          attach_files(env, driver, env.locators.file_input, paths);
          try {
            click_preview_send(env, driver);
            wait_for_upload(env, driver, 5);
            is_sent = true;
          } catch (const std::exception& e) {
            report_file_inner(env, number);
            env.report.line(e.what());
          }
        }
      } catch (const std::exception& e) {
        report_file_outer(env, number);
        env.report.line(e.what());
      }
    }
    print_outcome(env, is_sent);
  }
}

void send_mix(Env& env, webdriver::Session& driver, const std::string& phone,
              const std::vector<std::string>& filesrc, const std::string& msg) {
  send_one_with_file(env, driver, phone, [&] {
    attach_files(env, driver, env.locators.file_input, filesrc);
    return sending_steps(env, phone, [&] {
      platform::Clock& clock = env.platform.clock;
      click_preview_send(env, driver);
      wait_for_upload(env, driver, 3);
      const auto box = webdriver::wait_for_presence(driver, clock, env.locators.message_box, 10);
      type_lines(driver, box, msg);
      const auto button = webdriver::wait_for_presence(driver, clock, env.locators.footer_send_button, 25);
      set_focus(env);
      driver.click(button);
    });
  });
}

void send_mix_combined(Env& env, webdriver::Session& driver, const std::string& phone,
                       const std::vector<std::string>& filesrc, const std::string& msg) {
  send_one_with_file(env, driver, phone, [&] {
    attach_files(env, driver, env.locators.image_file_input, filesrc);
    const auto box = webdriver::wait_for_presence(driver, env.platform.clock, env.locators.caption_box, 10);
    type_lines(driver, box, msg);
    return sending_steps(env, phone, [&] {
      click_preview_send(env, driver);
      wait_for_upload(env, driver, 5);
    });
  });
}

}  // namespace tovikwap

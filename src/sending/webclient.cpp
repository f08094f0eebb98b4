#include "sending/webclient.h"

#include "sending/focus.h"
#include "sending/message_text.h"
#include "sending/waits.h"
#include "webdriver/errors.h"
#include "webdriver/wait.h"

namespace tovikwap {
namespace {

// Looks while `shows` says the marker still shows; a look that finds no
// marker is the normal end. A failure of the look says nothing about the
// marker.
template <typename Shows>
platform::Status wait_while_shown(platform::Clock& clock, std::chrono::minutes bound, const std::string& what,
                                  Shows shows) {
  const auto give_up = clock.now() + bound;
  try {
    while (clock.now() < give_up) {
      if (!shows()) return {};
      clock.sleep_for(webdriver::kPollInterval);
    }
  } catch (const webdriver::UnresponsiveError&) {
    throw;
  } catch (const std::exception& e) {
    return platform::Status::failure(e.what());
  }
  return platform::Status::failure(what + " after " + std::to_string(bound.count()) + " minutes");
}

}  // namespace

bool is_invalid_number(Env& env, webdriver::Session& driver) {
  try {
    return webdriver::appears_within(driver, env.platform.clock, env.locators.invalid_number_notice,
                                     waits::kInvalidNumberProbe);
  } catch (const webdriver::UnresponsiveError&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

platform::Status wait_for_pending(Env& env, webdriver::Session& driver) {
  platform::Clock& clock = env.platform.clock;
  return wait_while_shown(clock, kPendingBound, "the message was still pending", [&] {
    set_focus(env.platform.desktop);
    return webdriver::clickable_within(driver, clock, env.locators.pending_marker, waits::kPendingLook);
  });
}

platform::Status wait_for_pending_to_clear(Env& env, webdriver::Session& driver) {
  platform::Clock& clock = env.platform.clock;
  const webdriver::Locator& marker = env.locators.pending_marker;
  bool seen = false;
  return wait_while_shown(clock, kPendingBound, "the message was still pending", [&] {
    if (seen) return driver.find_element(marker).has_value();
    set_focus(env.platform.desktop);
    seen = webdriver::clickable_within(driver, clock, marker, waits::kPendingLook);
    return seen;
  });
}

platform::Status wait_for_upload(Env& env, webdriver::Session& driver, std::chrono::seconds quiet) {
  platform::Clock& clock = env.platform.clock;
  return wait_while_shown(clock, kUploadBound, "the upload was still going", [&] {
    return webdriver::appears_within(driver, clock, env.locators.upload_cancel_icon, quiet);
  });
}

void attach_files(Env& env, webdriver::Session& driver, const webdriver::Locator& input,
                  const std::vector<std::string>& paths) {
  platform::Clock& clock = env.platform.clock;
  const auto clip = webdriver::wait_for_presence(driver, clock, env.locators.attach_clip, waits::kPageElement);
  set_focus(env.platform.desktop);
  driver.click(clip);
  const auto file_input = webdriver::wait_for_presence(driver, clock, input, waits::kPageElement);
  driver.send_keys(file_input, file_list_value(paths, platform::native_path_style()));
}

void click_preview_send(Env& env, webdriver::Session& driver) {
  driver.click(
      webdriver::wait_for_presence(driver, env.platform.clock, env.locators.preview_send_icon, waits::kPageElement));
}

void type_lines(webdriver::Session& driver, const webdriver::Element& box, const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (!line.empty()) driver.send_keys(box, line);
    driver.shift_enter();
  }
}

}  // namespace tovikwap

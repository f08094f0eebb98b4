#pragma once

#include "webdriver/locator.h"

namespace tovikwap {

// Where the web client keeps each control the program uses. The two builds
// differ only in message_box and caption_box.
struct Locators {
  webdriver::Locator invalid_number_notice;
  webdriver::Locator footer_send_button;
  webdriver::Locator pending_marker;
  webdriver::Locator attach_clip;
  webdriver::Locator file_input;
  webdriver::Locator image_file_input;
  webdriver::Locator preview_send_icon;
  webdriver::Locator upload_cancel_icon;
  webdriver::Locator message_box;
  webdriver::Locator caption_box;

  bool operator==(const Locators&) const = default;
};

// The locator set of build 1 or build 2.
const Locators& locators_for_build(int build);

}  // namespace tovikwap

#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/status.h"
#include "platform/filesystem.h"
#include "webdriver/locator.h"

namespace tovikwap {

// Where the web client keeps each control the program uses, and how its
// conversation shows a message. The two builds differ only in message_box
// and caption_box.
struct Locators {
  webdriver::Locator chat_list;
  webdriver::Locator login_qr_code;
  webdriver::Locator invalid_number_notice;
  webdriver::Locator footer_send_button;
  webdriver::Locator pending_marker;
  webdriver::Locator pending_icon;
  webdriver::Locator attach_clip;
  webdriver::Locator file_input;
  webdriver::Locator image_file_input;
  webdriver::Locator preview_send_icon;
  webdriver::Locator upload_cancel_icon;
  webdriver::Locator message_box;
  webdriver::Locator caption_box;
  // The open chat's compose box in either layout: a prefilled text waits
  // there for its send click.
  webdriver::Locator compose_box;
  // The open chat's outgoing messages, one element each, oldest first.
  webdriver::Locator outgoing_message;
  // From an outgoing message, its identity as the page gives it: an XPath
  // evaluated with the message as context, to a value.
  webdriver::Locator message_id;
  // Within an outgoing message, what shows its text or caption.
  webdriver::Locator message_text;
  // Within an outgoing message, the status icon of a message the client has
  // sent; pending_marker, pending_icon and upload_cancel_icon within it say
  // that it is still on its way.
  webdriver::Locator message_sent;

  bool operator==(const Locators&) const = default;
};

// The locators a run uses: those built in for its build, with the entries
// of a locators.json beside the executable in their place, if there is one.
struct LocatorSet {
  int build = 1;
  Locators locators;
  // The file whose entries replaced built-in ones; empty when none did.
  std::string override_file;
  // The names of the entries it replaced, in the order of Locators.
  std::vector<std::string> overridden;
  // Why a locators.json beside the executable cannot be used; the built-in
  // set stands in for what it would have changed, and no job runs.
  Status problem{};
};

// The name of the file beside the executable that overrides built-in
// locators, in the format of the built-in table: {"every_build": {NAME:
// [STRATEGY, EXPRESSION], ...}, "by_build": {"1": {...}, "2": {...}}}, with
// any of the names; the strategy is "xpath" or "css selector".
inline constexpr const char* kLocatorOverrideFile = "locators.json";

// Every locator of the set by its name in the table, in the table's order.
std::vector<std::pair<std::string, webdriver::Locator>> named_locators(const Locators& locators);

// The built-in locator set of build 1 or build 2.
const Locators& locators_for_build(int build);

// The build's built-in set with the entries of the override table `text`
// (read from `file`) in their place. A failure, naming the file and the
// entry, when the table is not in that format or names a locator or a
// strategy the program does not know; entries for the other build are
// checked too.
Result<LocatorSet> override_locators(int build, const std::string& file, const std::string& text);

// The build's locators, with those of a locators.json in the program's
// folder in their place when there is one; read once, at start.
LocatorSet load_locators(platform::FileSystem& files, int build);

}  // namespace tovikwap

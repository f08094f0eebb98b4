#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "webdriver/locator.h"

namespace tovikwap::webdriver {

// Capabilities of a new session attached to a running browser.
struct SessionOptions {
  std::string page_load_strategy = "eager";
  std::vector<std::string> browser_args;
  std::string debugger_address;
  // ChromeDriver answers a navigation with "timeout" after this long.
  std::chrono::milliseconds page_load_timeout{60000};
};

// A reference to a page element, valid while the page that holds it lives.
struct Element {
  std::string id;
  bool operator==(const Element&) const = default;
};

// The WebDriver operations the program uses on a session attached to the
// browser. Every failure throws webdriver::Error.
class Session {
 public:
  virtual ~Session() = default;
  virtual void navigate(const std::string& url) = 0;
  // The first element in document order that the locator matches; nullopt
  // when none does.
  virtual std::optional<Element> find_element(const Locator& locator) = 0;
  virtual void click(const Element& element) = 0;
  // Types the text into the element in one request.
  virtual void send_keys(const Element& element, const std::string& text) = 0;
  // One action sequence: Shift down, Enter down, Shift up, Enter up.
  virtual void shift_enter() = 0;
  virtual bool is_displayed(const Element& element) = 0;
  virtual bool is_enabled(const Element& element) = 0;
};

}  // namespace tovikwap::webdriver

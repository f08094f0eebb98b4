#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// The W3C key for an element reference in JSON.
inline constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// The element as an argument of a script.
nlohmann::json script_argument(const Element& element);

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
  // The browser's tabs the session can drive. A handle is the tab's target
  // id, as the browser's own tab list (/json/list) names it.
  virtual std::vector<std::string> window_handles() = 0;
  // Makes the tab the one the session drives; ChromeDriver also makes it the
  // tab its browser window shows.
  virtual void switch_to_window(const std::string& handle) = 0;
  // Runs the script's body in the page as a function of `args` (an array;
  // elements as script_argument gives them) and answers what it returns.
  virtual nlohmann::json execute_script(const std::string& script, const nlohmann::json& args) = 0;
};

}  // namespace tovikwap::webdriver

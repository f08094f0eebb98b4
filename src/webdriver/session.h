#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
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
// browser. Each answers how it went; a failure's kind says what ChromeDriver
// reported: not_performed or stale (the action reached nothing), tab_gone,
// browser_gone (the session went with its browser), unresponsive (a request
// ran out its time limit, or the page did not load within the page-load
// limit: later requests would only wait as long again), else failed. Its
// message is ChromeDriver's own where ChromeDriver gave one.
class Session {
 public:
  virtual ~Session() = default;
  virtual Status navigate(const std::string& url) = 0;
  // The first element in document order that the locator matches; a
  // Kind::absent failure when none does.
  virtual Result<Element> find_element(const Locator& locator) = 0;
  virtual Status click(const Element& element) = 0;
  // Types the text into the element in one request.
  virtual Status send_keys(const Element& element, const std::string& text) = 0;
  // One action sequence: Shift down, Enter down, Shift up, Enter up.
  virtual Status shift_enter() = 0;
  virtual Result<bool> is_displayed(const Element& element) = 0;
  virtual Result<bool> is_enabled(const Element& element) = 0;
  // The browser's tabs the session can drive. A handle is the tab's target
  // id, as the browser's own tab list (/json/list) names it.
  virtual Result<std::vector<std::string>> window_handles() = 0;
  // Makes the tab the one the session drives; ChromeDriver also makes it the
  // tab its browser window shows.
  virtual Status switch_to_window(const std::string& handle) = 0;
  // Runs the script's body in the page as a function of `args` (an array;
  // elements as script_argument gives them) and answers what it returns.
  virtual Result<nlohmann::json> execute_script(const std::string& script, const nlohmann::json& args) = 0;
};

}  // namespace tovikwap::webdriver

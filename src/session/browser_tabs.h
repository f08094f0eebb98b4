#pragma once

#include <memory>
#include <string>
#include <vector>

#include "http/http.h"
#include "platform/status.h"

namespace tovikwap {

// A tab as the browser's own list (/json/list on its debugging port) names it.
struct BrowserTab {
  std::string id;  // the target id, which ChromeDriver uses as the window handle
  std::string url;
};

// The tabs of a /json/list answer, in the browser's order; other targets
// (workers, extensions, the browser's own pages of type other than "page")
// are left out. A failure when the answer is no such list.
platform::Result<std::vector<BrowserTab>> parse_tab_list(const std::string& body);

// Whether the address is the web client's (https://web.whatsapp.com/...).
bool shows_web_client(const std::string& url);

// The browser's list of its tabs. Reading it touches no tab: unlike switching
// a WebDriver session to each tab in turn, it brings none of them to the front.
class BrowserTabs {
 public:
  virtual ~BrowserTabs() = default;
  virtual platform::Result<std::vector<BrowserTab>> list() = 0;
};

// Reads the list of the browser on the debugging port through `http`.
std::unique_ptr<BrowserTabs> make_browser_tabs(http::Client& http);

}  // namespace tovikwap

#pragma once

#include <string>
#include <vector>

#include "base/status.h"
#include "platform/local_ports.h"

namespace tovikwap::browser {

// A tab as the browser's own list (/json/list on its debugging port) names it.
struct Tab {
  std::string id;  // the target id, which ChromeDriver uses as the window handle
  std::string url;
};

// The tabs of a /json/list answer, in the browser's order; other targets
// (workers, extensions, the browser's own pages of type other than "page")
// are left out. A failure when the answer is no such list.
Result<std::vector<Tab>> parse_tab_list(const std::string& body);

// Whether the address is the web client's (kWebClientAddress or below it).
bool shows_web_client(const std::string& url);

// The browser's list of its tabs, within kAnswerLimit. Reading it touches no
// tab: unlike switching a WebDriver session to each tab in turn, it brings
// none of them to the front.
Result<std::vector<Tab>> read_tabs(platform::LocalPorts& ports);

// Opens `url` in a new tab of the browser (which its window then shows),
// within kAnswerLimit; the tab as the browser names it.
Result<Tab> open_tab(platform::LocalPorts& ports, const std::string& url);

// Closes the tab, within kAnswerLimit.
Status close_tab(platform::LocalPorts& ports, const std::string& id);

}  // namespace tovikwap::browser

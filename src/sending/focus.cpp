#include "sending/focus.h"

#include <string>

namespace tovikwap {

void set_focus(platform::Desktop& desktop) {
  const auto window = desktop.find_window(kBrowserWindowTitle);
  if (!window) throw FocusError(std::string("No window titled \"") + kBrowserWindowTitle + "\" is open");
  try {
    if (desktop.restore(*window)) desktop.activate(*window);
  } catch (const std::exception&) {
    // Focus is a courtesy to the page; the clicks go through WebDriver.
  }
}

}  // namespace tovikwap

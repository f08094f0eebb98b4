/*
 * Finds the window by its title and activates it only if restoring it worked; a refusal of either
 * still returns success.
 */
#include "sending/focus.h"

#include <string>

namespace tovikwap {

Status set_focus(platform::Desktop& desktop) {
  const auto window = desktop.find_window(kBrowserWindowTitle);
  if (!window) {
    return Status::failure(std::string("No window titled \"") + kBrowserWindowTitle + "\" is open",
                           Status::Kind::absent);
  }
  if (desktop.restore(*window)) desktop.activate(*window);
  return {};
}

}  // namespace tovikwap

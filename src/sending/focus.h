#pragma once

#include "base/status.h"
#include "platform/desktop.h"

namespace tovikwap {

inline constexpr const char* kBrowserWindowTitle = "WhatsApp - Google Chrome";

// Brings the browser window that shows the web client to the foreground; a
// failure of the kind absent when no such window exists. A window that
// will not come forward is no failure: focus is a courtesy to the page, the
// clicks go through WebDriver.
Status set_focus(platform::Desktop& desktop);

}  // namespace tovikwap

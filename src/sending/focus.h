#pragma once

#include <stdexcept>

#include "platform/desktop.h"

namespace tovikwap {

inline constexpr const char* kBrowserWindowTitle = "WhatsApp - Google Chrome";

// No window shows the web client.
class FocusError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Brings the browser window that shows the web client to the foreground.
// Throws FocusError when no such window exists.
void set_focus(platform::Desktop& desktop);

}  // namespace tovikwap

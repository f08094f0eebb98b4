#pragma once

#include <memory>
#include <string>

#include "platform/console.h"

namespace tovikwap::platform {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A modal error box with an OK button; returns once it is dismissed.
  virtual void show_error(const std::string& title, const std::string& message) = 0;
};

// The system's error box; where none can be shown, the message goes to
// `console`'s standard error.
std::unique_ptr<Dialogs> make_system_dialogs(Console& console);

}  // namespace tovikwap::platform

#pragma once

#include <string>

namespace tovikwap::platform {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A modal error box with an OK button; returns once it is dismissed.
  virtual void show_error(const std::string& title, const std::string& message) = 0;
};

Dialogs& system_dialogs();

}  // namespace tovikwap::platform

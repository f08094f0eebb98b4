#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/status.h"

namespace tovikwap::platform {

using WindowId = std::uint64_t;

// Top-level windows of the desktop.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Whether this process runs where its user sees it, and so sees the
  // browser it starts and drives; the failure says why not. On Windows a
  // service's window station (session 0, or a task run whether the user is
  // logged on or not) has no visible desktop. An X11 program shares the
  // user's display through DISPLAY; whether one answers is available()'s
  // question.
  virtual Status interactive() = 0;
  // Whether there is a desktop whose windows can be looked for; the failure
  // says why not.
  virtual Status available() = 0;
  // The first top-level window whose title contains the text; nullopt when
  // none does or when there is no desktop to ask.
  virtual std::optional<WindowId> find_window(const std::string& title_part) = 0;
  // Shows a minimised window again. False when that failed.
  virtual bool restore(WindowId window) = 0;
  // Asks for the window to become the foreground window that receives
  // input; false when it is gone or the system refused.
  virtual bool activate(WindowId window) = 0;
};

Desktop& system_desktop();

}  // namespace tovikwap::platform

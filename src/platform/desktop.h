#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/status.h"

namespace tovikwap::platform {

using WindowId = std::uint64_t;

// What the system tells of the session this process runs in: whether a user
// sees its windows, and so the browser the program starts and drives.
struct SessionView {
  // The process's window station is the one a user sees (Windows:
  // WSF_VISIBLE); a service's, or a task's run whether the user is logged
  // on or not, is not.
  bool station_visible = true;
  // Session 0, where the services run and no user works.
  bool services_session = false;
  enum class Connection {
    // A user is signed in, with the session on a screen.
    active,
    // Signed in, but shown on no screen: a Remote Desktop session whose
    // connection closed, or a user switched away from.
    disconnected,
    // No user is signed in to it (connecting, listening, idle, down).
    not_signed_in,
    unknown,
  };
  Connection connection = Connection::unknown;
  // The system's name of a state that is neither active nor disconnected.
  std::string connection_state;
  enum class Screen { unlocked, locked, unknown };
  Screen screen = Screen::unknown;
};

// Top-level windows of the desktop.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // The session this process runs in, as the system tells it; what it does
  // not tell is unknown. An X11 program shares the user's display through
  // DISPLAY; whether one answers is available()'s question.
  virtual SessionView session() = 0;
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

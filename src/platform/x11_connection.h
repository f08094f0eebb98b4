#pragma once

#include <X11/Xlib.h>

namespace tovikwap::platform {

// A connection to the X server named by DISPLAY, for one call; one at a time
// per thread. Protocol errors on it are noted instead of ending the process
// (windows of other programs may vanish between two requests), and a lost
// server only marks it broken: Xlib's defaults would end the process in both
// cases.
class X11Connection {
 public:
  // Holds no display when DISPLAY is unset or cannot be opened.
  X11Connection();
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  explicit operator bool() const;
  Display* display() const;
  bool broken() const;

  // Waits for the server to handle all requests; true when none failed since
  // the last call.
  bool sync_ok();
};

}  // namespace tovikwap::platform

#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tovikwap::platform {

// How long an X server may take to answer before it counts as hung (a
// stopped server accepts connections and requests but never answers).
inline constexpr std::chrono::milliseconds kX11AnswerLimit{2000};

// A connection to the X server named by DISPLAY, for one call; one at a time
// per thread. Protocol errors on it are noted instead of ending the process
// (windows of other programs may vanish between two requests), and a lost
// server only marks it broken: Xlib's defaults would end the process in both
// cases.
class X11Connection {
 public:
  // How far the time limit reaches: the opening alone (a dialog then waits
  // for its user as long as it takes), or every request until the connection
  // closes. A connection whose limit runs out is cut and counts as broken.
  enum class Limit { opening, every_request };

  // Holds no display when DISPLAY is unset, cannot be opened, or names a
  // server that does not answer within the limit.
  explicit X11Connection(Limit reach, std::chrono::milliseconds limit = kX11AnswerLimit);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  explicit operator bool() const;
  Display* display() const;
  bool broken() const;

  // Waits for the server to handle all requests; true when none failed since
  // the last call.
  bool sync_ok();

 private:
  void cut_at(std::chrono::steady_clock::time_point deadline);

  std::mutex mutex_;
  std::condition_variable closing_;
  bool closed_ = false;
  std::thread watchdog_;
};

// True when the X server named by `display_name` answers a connection's
// opening within the limit. Xlib itself would wait for the answer forever.
bool x11_server_answers(const std::string& display_name, std::chrono::milliseconds limit);

}  // namespace tovikwap::platform

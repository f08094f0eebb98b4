#include "platform/x11_connection.h"

#include <cstdlib>
#include <mutex>
#include <utility>

namespace tovikwap::platform {
namespace {

struct Session {
  Display* display = nullptr;
  unsigned char error = Success;
  bool broken = false;
};

thread_local Session session;
XErrorHandler previous_error_handler = nullptr;
XIOErrorHandler previous_io_error_handler = nullptr;

int note_error(Display* display, XErrorEvent* event) {
  if (session.display == display) {
    if (session.error == Success) session.error = event->error_code;
    return 0;
  }
  return previous_error_handler != nullptr ? previous_error_handler(display, event) : 0;
}

int note_broken(Display* display) {
  if (session.display == display) {
    session.broken = true;
    return 0;
  }
  return previous_io_error_handler != nullptr ? previous_io_error_handler(display) : 0;
}

// Xlib's default ends the process after an I/O error; ours returns.
void stay_alive(Display*, void*) {}

// Other Xlib users in the process keep their handlers for their displays.
void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    previous_error_handler = XSetErrorHandler(note_error);
    previous_io_error_handler = XSetIOErrorHandler(note_broken);
  });
}

}  // namespace

// One connection per call: opening it takes well under a millisecond, and
// nothing goes stale when the X server restarts between calls.
X11Connection::X11Connection() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return;
  install_handlers();
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return;
  XSetIOErrorExitHandler(display, stay_alive, nullptr);
  session = Session{display};
}

X11Connection::~X11Connection() {
  if (session.display == nullptr) return;
  XCloseDisplay(session.display);
  session = Session{};
}

X11Connection::operator bool() const { return session.display != nullptr; }

Display* X11Connection::display() const { return session.display; }

bool X11Connection::broken() const { return session.broken; }

bool X11Connection::sync_ok() {
  XSync(session.display, False);
  return std::exchange(session.error, Success) == Success && !session.broken;
}

}  // namespace tovikwap::platform

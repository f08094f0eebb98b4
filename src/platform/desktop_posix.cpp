#include "platform/desktop.h"
#include "platform/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

// Xlib names its int result Status through a macro; here Status is ours.
#undef Status

namespace tovikwap::platform {
namespace {

struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;
  unsigned long items = 0;
};

std::optional<Property> read_property(Display* display, Window window, Atom name, Atom type) {
  Atom actual_type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // A length of 64 K units (256 KiB) holds any title and list we read.
  if (XGetWindowProperty(display, window, name, 0, 65536, False, type, &actual_type, &format, &items, &remaining,
                         &data) != Success) {
    return std::nullopt;
  }
  std::optional<Property> property;
  if (actual_type != None && data != nullptr) {
    // Xlib hands out 32-bit items as longs.
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    property = Property{actual_type, format, std::vector<unsigned char>(data, data + items * unit), items};
  }
  if (data != nullptr) XFree(data);
  return property;
}

std::vector<long> read_longs(Display* display, Window window, Atom name, Atom type) {
  const auto property = read_property(display, window, name, type);
  if (!property || property->format != 32) return {};
  const auto* first = reinterpret_cast<const long*>(property->bytes.data());
  return std::vector<long>(first, first + property->items);
}

std::string latin1_to_utf8(const std::vector<unsigned char>& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

struct Atoms {
  Atom net_wm_name;
  Atom utf8_string;
  Atom net_supported;
  Atom net_supporting_wm_check;
  Atom net_active_window;
};

Atoms intern_atoms(Display* display) {
  char* names[] = {const_cast<char*>("_NET_WM_NAME"), const_cast<char*>("UTF8_STRING"),
                   const_cast<char*>("_NET_SUPPORTED"), const_cast<char*>("_NET_SUPPORTING_WM_CHECK"),
                   const_cast<char*>("_NET_ACTIVE_WINDOW")};
  Atom atoms[5] = {};
  XInternAtoms(display, names, 5, False, atoms);
  return {atoms[0], atoms[1], atoms[2], atoms[3], atoms[4]};
}

// The title as UTF-8: _NET_WM_NAME, else WM_NAME (Latin-1 when typed STRING).
// Empty when the window has none or is gone.
std::string read_title(Display* display, const Atoms& atoms, Window window) {
  if (const auto name = read_property(display, window, atoms.net_wm_name, atoms.utf8_string);
      name && name->format == 8 && !name->bytes.empty()) {
    return std::string(name->bytes.begin(), name->bytes.end());
  }
  const auto name = read_property(display, window, XA_WM_NAME, AnyPropertyType);
  if (!name || name->format != 8) return {};
  if (name->type == XA_STRING) return latin1_to_utf8(name->bytes);
  return std::string(name->bytes.begin(), name->bytes.end());
}

// Depth-first in the order XQueryTree gives. A window with a title is a
// program's top-level window: its own children are not searched.
std::optional<Window> search_tree(Display* display, const Atoms& atoms, Window parent,
                                  const std::vector<std::string>& wanted) {
  Window root = None;
  Window parent_of_parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, parent, &root, &parent_of_parent, &children, &count) == 0) return std::nullopt;
  const std::vector<Window> windows(children, children + count);
  if (children != nullptr) XFree(children);
  for (const Window window : windows) {
    const std::string title = read_title(display, atoms, window);
    if (title.empty()) {
      if (auto found = search_tree(display, atoms, window, wanted)) return found;
      continue;
    }
    for (const auto& part : wanted) {
      if (title.find(part) != std::string::npos) return window;
    }
  }
  return std::nullopt;
}

// Callers name the Windows browser; here the same window is Chromium's.
std::vector<std::string> titles_wanted(const std::string& title_part) {
  static const std::string chrome = " - Google Chrome";
  std::vector<std::string> wanted{title_part};
  if (title_part.ends_with(chrome)) {
    wanted.push_back(title_part.substr(0, title_part.size() - chrome.size()) + " - Chromium");
  }
  return wanted;
}

// A window manager that is running and handles _NET_ACTIVE_WINDOW. Its
// check window names itself; a stale root property left by a manager that
// has quit does not.
bool manager_activates_windows(X11Connection& x, const Atoms& atoms) {
  Display* display = x.display();
  const Window root = DefaultRootWindow(display);
  bool supported = false;
  const auto check = read_longs(display, root, atoms.net_supporting_wm_check, XA_WINDOW);
  if (check.size() == 1) {
    const auto self = read_longs(display, static_cast<Window>(check[0]), atoms.net_supporting_wm_check, XA_WINDOW);
    if (self.size() == 1 && self[0] == check[0]) {
      for (const long atom : read_longs(display, root, atoms.net_supported, XA_ATOM)) {
        if (static_cast<Atom>(atom) == atoms.net_active_window) supported = true;
      }
    }
  }
  x.sync_ok();  // a vanished check window is no failure of ours
  return supported;
}

class X11Desktop final : public Desktop {
 public:
  // An X11 session tells nothing of the kind: the display's own answer is
  // available()'s.
  SessionView session() override { return {}; }

  Status available() override {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return Status::failure("DISPLAY is not set: there is no X display to look at");
    X11Connection x(X11Connection::Limit::every_request);
    if (!x) return Status::failure(std::string("the X display ") + name + " does not answer");
    return {};
  }

  std::optional<WindowId> find_window(const std::string& title_part) override {
    X11Connection x(X11Connection::Limit::every_request);
    if (!x) return std::nullopt;
    const Atoms atoms = intern_atoms(x.display());
    const auto found = search_tree(x.display(), atoms, DefaultRootWindow(x.display()), titles_wanted(title_part));
    if (!found || x.broken()) return std::nullopt;
    return static_cast<WindowId>(*found);
  }

  bool restore(WindowId window) override {
    X11Connection x(X11Connection::Limit::every_request);
    if (!x) return false;
    XMapRaised(x.display(), static_cast<Window>(window));
    return x.sync_ok();
  }

  bool activate(WindowId window) override {
    X11Connection x(X11Connection::Limit::every_request);
    if (!x) return false;
    Display* display = x.display();
    const auto target = static_cast<Window>(window);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, target, &attributes) == 0) return false;
    const Atoms atoms = intern_atoms(display);
    const bool managed = manager_activates_windows(x, atoms);
    if (managed) {
      XEvent request{};
      request.xclient.type = ClientMessage;
      request.xclient.window = target;
      request.xclient.message_type = atoms.net_active_window;
      request.xclient.format = 32;
      request.xclient.data.l[0] = 2;  // sent on the user's behalf, as a pager does
      request.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                 &request);
    }
    // A managed window that was just restored may not be viewable yet; the
    // manager focuses it then. Without a manager, focus is ours to set.
    if (!managed || attributes.map_state == IsViewable) {
      XRaiseWindow(display, target);
      XSetInputFocus(display, target, RevertToParent, CurrentTime);
    }
    return x.sync_ok();
  }
};

}  // namespace

Desktop& system_desktop() {
  static X11Desktop desktop;
  return desktop;
}

}  // namespace tovikwap::platform

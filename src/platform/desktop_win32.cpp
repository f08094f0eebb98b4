#include "platform/desktop.h"

#include <vector>

#include "platform/win32_util.h"

namespace tovikwap::platform {
namespace {

struct Search {
  std::wstring part;  // upper case
  HWND found = nullptr;
};

std::wstring upper(std::wstring text) {
  if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

BOOL CALLBACK visit(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  // Visible top-level windows only (a minimised window is still visible);
  // hidden helper windows are never the browser window the user sees.
  if (!IsWindowVisible(window)) return TRUE;
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return TRUE;
  std::wstring title(static_cast<size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(window, title.data(), length + 1);
  title.resize(got > 0 ? static_cast<size_t>(got) : 0);
  // A part of the title, without regard to case: "(3) WhatsApp - Google
  // Chrome" carries "WhatsApp - Google Chrome".
  if (upper(title).find(search->part) != std::wstring::npos) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND to_hwnd(WindowId id) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(id)); }

class Win32Desktop final : public Desktop {
 public:
  Status interactive() override {
    if (win32::on_interactive_desktop()) return {};
    return Status::failure(
        "this process runs in a window station no user sees, as a service's, session 0's or a task's that runs "
        "whether the user is logged on or not");
  }

  Status available() override { return interactive(); }

  std::optional<WindowId> find_window(const std::string& title_part) override {
    Search search;
    search.part = upper(win32::widen(title_part));
    EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) return std::nullopt;
    return static_cast<WindowId>(reinterpret_cast<uintptr_t>(search.found));
  }

  bool restore(WindowId id) override {
    HWND window = to_hwnd(id);
    if (!IsWindow(window)) return false;
    // Only a minimised window is restored: SW_RESTORE on a maximised window
    // would shrink it to its normal size.
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    return IsWindow(window) != FALSE;
  }

  // Asks for the foreground as the system allows it. Windows refuses a
  // process the user is not working with (the foreground lock): the window
  // then only flashes on the taskbar, and the user's typing stays where it
  // is, so the refusal is respected and reported, never worked around.
  bool activate(WindowId id) override {
    HWND window = to_hwnd(id);
    if (!IsWindow(window)) return false;
    return SetForegroundWindow(window) != FALSE;
  }
};

}  // namespace

Desktop& system_desktop() {
  static Win32Desktop instance;
  return instance;
}

}  // namespace tovikwap::platform

#include "platform/dialog.h"

#include "platform/console.h"

#include "platform/win32_util.h"

namespace tovikwap::platform {
namespace {

class Win32Dialogs final : public Dialogs {
 public:
  void show_error(const std::string& title, const std::string& message) override {
    const std::wstring wide_title = win32::widen(title);
    // The hidden main window: created, never shown, destroyed after the box.
    // It has no title, so a search for the box's title finds the box alone.
    HWND owner = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    const int answer =
        MessageBoxW(owner, win32::widen(message).c_str(), wide_title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    if (owner != nullptr) DestroyWindow(owner);
    // No box could be shown (no desktop to show it on): the message goes to
    // standard error rather than nowhere.
    if (answer == 0) system_console().err_line(title + ": " + message);
  }
};

}  // namespace

Dialogs& system_dialogs() {
  static Win32Dialogs instance;
  return instance;
}

}  // namespace tovikwap::platform

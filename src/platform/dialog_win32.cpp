#include "platform/dialog.h"

#include "platform/console.h"

#include "platform/win32_util.h"

namespace tovikwap::platform {
namespace {

// False when no box could be shown.
bool show_box(const std::string& title, const std::string& message) {
  const std::wstring wide_title = win32::widen(title);
  // The hidden main window: created, never shown, destroyed after the box.
  // It has no title, so a search for the box's title finds the box alone.
  HWND owner = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr),
                               nullptr);
  const int answer =
      MessageBoxW(owner, win32::widen(message).c_str(), wide_title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  if (owner != nullptr) DestroyWindow(owner);
  return answer != 0;
}

class Win32Dialogs final : public Dialogs {
 public:
  explicit Win32Dialogs(Console& console) : console_(console) {}

  // Where no user can see a box, the message goes to standard error rather
  // than nowhere.
  void show_error(const std::string& title, const std::string& message) override {
    // A box where no user sees it would wait for ever.
    if (win32::on_interactive_desktop() && show_box(title, message)) return;
    console_.err_line(title + ": " + message);
  }

 private:
  Console& console_;
};

}  // namespace

std::unique_ptr<Dialogs> make_system_dialogs(Console& console) { return std::make_unique<Win32Dialogs>(console); }

}  // namespace tovikwap::platform

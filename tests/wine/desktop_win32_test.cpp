// The browser window search and focus of the Windows program, on windows
// that the test makes in Wine.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "platform/desktop.h"

namespace tovikwap::testing {
namespace {

using platform::WindowId;

// A top-level window with a message loop of its own thread, as a browser
// window of another program has.
class ForeignWindow {
 public:
  explicit ForeignWindow(const wchar_t* title, int show = SW_SHOWNORMAL) {
    thread_ = std::thread([this, title, show] {
      window_ = CreateWindowExW(0, L"STATIC", title, WS_OVERLAPPEDWINDOW, 10, 10, 400, 300, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
      if (window_ != nullptr && show != SW_HIDE) ShowWindow(window_, show);
      thread_id_ = GetCurrentThreadId();
      ready_ = true;
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
      if (window_ != nullptr) DestroyWindow(window_);
    });
    while (!ready_) Sleep(1);
  }
  ForeignWindow(const ForeignWindow&) = delete;
  ForeignWindow& operator=(const ForeignWindow&) = delete;
  ~ForeignWindow() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }

  HWND hwnd() const { return window_; }
  WindowId id() const { return static_cast<WindowId>(reinterpret_cast<uintptr_t>(window_)); }

 private:
  std::thread thread_;
  std::atomic<bool> ready_{false};
  HWND window_ = nullptr;
  DWORD thread_id_ = 0;
};

platform::Desktop& desktop() { return platform::system_desktop(); }

TEST(Win32Desktop, FindsTheBrowserWindowBehindAnUnreadCount) {
  ForeignWindow other(L"Inbox - Mail");
  ForeignWindow browser(L"(3) WhatsApp - Google Chrome");
  ASSERT_NE(browser.hwnd(), nullptr);
  for (const char* part : {"WhatsApp - Google Chrome", "whatsapp - GOOGLE chrome"}) {
    EXPECT_EQ(desktop().find_window(part), browser.id()) << part;
  }
}

TEST(Win32Desktop, OverlooksHiddenWindowsAndOtherTitles) {
  ForeignWindow hidden(L"WhatsApp - Google Chrome", SW_HIDE);
  ForeignWindow other(L"WhatsApp - Mozilla Firefox");
  EXPECT_EQ(desktop().find_window("WhatsApp - Google Chrome"), std::nullopt);
}

TEST(Win32Desktop, RestoresAMinimisedWindowAndBringsItToTheFront) {
  ForeignWindow browser(L"WhatsApp - Google Chrome", SW_SHOWMINIMIZED);
  ForeignWindow front(L"Some other program");
  ASSERT_TRUE(IsIconic(browser.hwnd()));
  const auto found = desktop().find_window("WhatsApp - Google Chrome");
  ASSERT_EQ(found, browser.id());
  EXPECT_TRUE(desktop().restore(*found));
  EXPECT_FALSE(IsIconic(browser.hwnd()));
  EXPECT_TRUE(desktop().activate(*found));
  EXPECT_EQ(GetForegroundWindow(), browser.hwnd());
}

TEST(Win32Desktop, LeavesAMaximisedWindowMaximised) {
  ForeignWindow browser(L"WhatsApp - Google Chrome", SW_SHOWMAXIMIZED);
  ASSERT_TRUE(IsZoomed(browser.hwnd()));
  EXPECT_TRUE(desktop().restore(browser.id()));
  EXPECT_TRUE(IsZoomed(browser.hwnd()));
}

TEST(Win32Desktop, AWindowThatIsGoneCannotBeRestoredOrActivated) {
  WindowId gone = 0;
  {
    ForeignWindow browser(L"WhatsApp - Google Chrome");
    gone = browser.id();
  }
  EXPECT_FALSE(desktop().restore(gone));
  EXPECT_FALSE(desktop().activate(gone));
}

}  // namespace
}  // namespace tovikwap::testing

// The error dialog of the Windows program, on a display: the test reads the
// box as a user would see it and presses OK; and without a visible window
// station, where it must not wait for a user who cannot see it.

#include <gtest/gtest.h>
#include <windows.h>

#include <future>
#include <string>

#include "machine.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dialog.h"

namespace tovikwap::testing {
namespace {

constexpr int kMessageId = 0xFFFF;  // the static control that holds a message box's text

std::wstring text_of(HWND window) {
  wchar_t buffer[512] = {};
  GetWindowTextW(window, buffer, 512);
  return buffer;
}

HWND wait_for_box(const wchar_t* title, std::future<void>& shown) {
  for (int i = 0; i < 1000; ++i) {
    if (HWND box = FindWindowW(L"#32770", title)) return box;
    if (shown.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) return nullptr;
  }
  return nullptr;
}

BOOL CALLBACK count_titled(HWND window, LPARAM data) {
  auto* seen = reinterpret_cast<std::pair<std::wstring, int>*>(data);
  if (text_of(window).find(seen->first) != std::wstring::npos) ++seen->second;
  return TRUE;
}

TEST(Win32Dialogs, ShowsOneBoxWithAHiddenUntitledOwnerAndWaitsForOk) {
  ASSERT_GT(GetEnvironmentVariableW(L"DISPLAY", nullptr, 0), 0u) << "Wine shows no box without a display";
  auto shown = std::async(std::launch::async, [] {
    platform::make_system_dialogs(system_console())->show_error("Tovik Whatsapp", "Unauthorised User!");
  });
  HWND box = wait_for_box(L"Tovik Whatsapp", shown);
  ASSERT_NE(box, nullptr) << "no box titled \"Tovik Whatsapp\" appeared";

  wchar_t message[256] = {};
  GetDlgItemTextW(box, kMessageId, message, 256);
  EXPECT_EQ(std::wstring(message), L"Unauthorised User!");
  // A search by the title finds the box alone: its owner has no title.
  std::pair<std::wstring, int> titled{L"Tovik Whatsapp", 0};
  EnumWindows(count_titled, reinterpret_cast<LPARAM>(&titled));
  EXPECT_EQ(titled.second, 1);
  HWND owner = GetWindow(box, GW_OWNER);
  ASSERT_NE(owner, nullptr);
  EXPECT_FALSE(IsWindowVisible(owner));
  EXPECT_EQ(GetWindowTextLengthW(owner), 0);

  EXPECT_EQ(shown.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "returned before OK";
  PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  ASSERT_EQ(shown.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "OK did not end the dialog";
  EXPECT_FALSE(IsWindow(box));
  EXPECT_FALSE(IsWindow(owner));
}

// As a program started by a service sees it: the process's window station is
// not visible. The dialog's message goes to standard error, and show_error
// returns without waiting for anyone.
TEST(Win32Dialogs, WithoutAVisibleWindowStationWritesToStandardErrorAndReturns) {
  HWINSTA ours = GetProcessWindowStation();
  HWINSTA hidden = CreateWindowStationW(L"TovikWapNoDesktop", 0, WINSTA_ALL_ACCESS, nullptr);
  ASSERT_NE(hidden, nullptr);
  USEROBJECTFLAGS flags{};
  DWORD size = 0;
  ASSERT_TRUE(GetUserObjectInformationW(hidden, UOI_FLAGS, &flags, sizeof flags, &size));
  ASSERT_EQ(flags.dwFlags & WSF_VISIBLE, 0u);
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  const HANDLE our_err = GetStdHandle(STD_ERROR_HANDLE);

  ASSERT_TRUE(SetProcessWindowStation(hidden));
  SetStdHandle(STD_ERROR_HANDLE, write_end);
  auto shown = std::async(std::launch::async, [] {
    platform::make_system_dialogs(system_console())->show_error("Tovik Whatsapp", "Unauthorised User!");
  });
  const bool returned = shown.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The console's writer hands the line over on a thread of its own.
  (void)system_console().drain(platform::system_clock(), std::chrono::seconds(10));
  SetStdHandle(STD_ERROR_HANDLE, our_err);
  SetProcessWindowStation(ours);
  if (!returned) {
    if (HWND box = FindWindowW(L"#32770", L"Tovik Whatsapp")) PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    shown.wait();
  }
  CloseHandle(write_end);
  std::string err;
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) err.append(buffer, got);
  CloseHandle(read_end);
  CloseWindowStation(hidden);

  EXPECT_TRUE(returned) << "the dialog waited for a user on a window station nobody sees";
  EXPECT_EQ(err, "Tovik Whatsapp: Unauthorised User!\r\n");
}

}  // namespace
}  // namespace tovikwap::testing

// The Windows side of the desktop for tests under Wine, where Wine's own
// windows are the only ones the program can see.
//   desktop_helper.exe window TITLE        shows a top-level window with the title until killed
//   desktop_helper.exe box-text TITLE      waits up to 20 s for a message box with the title and
//                                          prints its text (UTF-8); exit status 1 if none showed
//   desktop_helper.exe hidden-station PROGRAM ARGS...
//                                          runs PROGRAM on a window station of its own, which no
//                                          user sees (as a service's), with this helper's standard
//                                          handles, and exits with its exit status

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

int show_window(const wchar_t* title) {
  HWND window = CreateWindowExW(0, L"STATIC", title, WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return 1;
  ShowWindow(window, SW_SHOWNORMAL);
  std::puts("shown");
  std::fflush(stdout);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}

int print_box_text(const wchar_t* title) {
  for (int i = 0; i < 2000; ++i) {
    if (HWND box = FindWindowW(L"#32770", title)) {
      wchar_t text[1024] = {};
      GetDlgItemTextW(box, 0xFFFF, text, 1024);  // the static control of a message box's text
      char utf8[4096] = {};
      WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
      std::fputs(utf8, stdout);
      return 0;
    }
    Sleep(10);
  }
  return 1;
}

// A station made by CreateWindowStation is not visible (WSF_VISIBLE is not
// set): what a service, or a task that runs whether the user is logged on or
// not, gets.
int run_on_hidden_station(int argc, wchar_t** argv) {
  HWINSTA ours = GetProcessWindowStation();
  HWINSTA hidden = CreateWindowStationW(L"TovikWapHidden", 0, WINSTA_ALL_ACCESS, nullptr);
  if (hidden == nullptr || !SetProcessWindowStation(hidden)) return 3;
  HDESK desk = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  SetProcessWindowStation(ours);
  if (desk == nullptr) return 3;
  std::wstring command_line;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) command_line += L' ';
    command_line += L'"';
    command_line += argv[i];
    command_line += L'"';
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.lpDesktop = const_cast<wchar_t*>(L"TovikWapHidden\\Default");
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 3;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 3;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(status);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"window") == 0) return show_window(argv[2]);
  if (argc == 3 && std::wcscmp(argv[1], L"box-text") == 0) return print_box_text(argv[2]);
  if (argc >= 3 && std::wcscmp(argv[1], L"hidden-station") == 0) return run_on_hidden_station(argc, argv);
  std::fputs("usage: desktop_helper.exe window TITLE | box-text TITLE | hidden-station PROGRAM ARGS...\n", stderr);
  return 2;
}

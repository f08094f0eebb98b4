// The Windows side of the desktop for tests under Wine, where Wine's own
// windows are the only ones the program can see.
//   desktop_helper.exe window TITLE        shows a top-level window with the title until killed
//   desktop_helper.exe box-text TITLE      waits up to 20 s for a message box with the title and
//                                          prints its text (UTF-8); exit status 1 if none showed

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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"window") == 0) return show_window(argv[2]);
  if (argc == 3 && std::wcscmp(argv[1], L"box-text") == 0) return print_box_text(argv[2]);
  std::fputs("usage: desktop_helper.exe window TITLE | box-text TITLE\n", stderr);
  return 2;
}

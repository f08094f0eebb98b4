// Stands in for chromedriver.exe in the driver cache of a Wine test, in front
// of driver_bridge.py beside it. Wine hands a Linux program started from a
// program without a console /dev/null for its standard output, so the bridge
// cannot print the port line into the pipe the program reads. This Windows
// program can: it starts the bridge, waits for the file "started" that the
// bridge writes once it listens, prints that line, and ends once the bridge
// has written "ended" (or when the program stops it).
//
// "--version" prints the line of the file "version" beside it.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring folder() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring text(path, n);
  return text.substr(0, text.find_last_of(L'\\'));
}

// The file's bytes, or nothing while it is missing.
bool read_file(const std::wstring& path, std::string* into) {
  HANDLE in = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  char buffer[512];
  DWORD got = 0;
  into->clear();
  while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) into->append(buffer, got);
  CloseHandle(in);
  return true;
}

void print(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring here = folder();
  std::string text;
  if (argc == 2 && std::wcscmp(argv[1], L"--version") == 0) {
    if (!read_file(here + L"\\version", &text)) return 1;
    print(text);
    return 0;
  }
  DeleteFileW((here + L"\\started").c_str());
  DeleteFileW((here + L"\\ended").c_str());
  std::wstring command_line = L"\"" + here + L"\\driver_bridge.py\"";
  for (int i = 1; i < argc; ++i) command_line += L" \"" + std::wstring(argv[i]) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::fputs("chromedriver stand-in: cannot start driver_bridge.py\n", stderr);
    return 1;
  }
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  for (int i = 0; i < 600 && !read_file(here + L"\\started", &text); ++i) Sleep(50);
  if (text.empty()) return 1;
  print(text);
  while (!read_file(here + L"\\ended", &text)) Sleep(100);
  return 0;
}

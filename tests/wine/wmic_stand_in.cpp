// Stands in for the WMI command-line tool in a test's Wine prefix, whose own
// tool lists no process but itself. Asked "process get commandline", it
// writes the bytes of the file that TOVIKWAP_TEST_LISTING names (a listing in
// the tool's form, chosen by the test), or nothing when the variable is unset.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  const wchar_t* expected[] = {L"process", L"get", L"commandline"};
  bool asked_right = argc == 4;
  for (int i = 1; asked_right && i < 4; ++i) asked_right = _wcsicmp(argv[i], expected[i - 1]) == 0;
  if (!asked_right) {
    std::fputs("wmic stand-in: expected the arguments \"process get commandline\"\n", stderr);
    return 1;
  }
  wchar_t listing[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"TOVIKWAP_TEST_LISTING", listing, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 0;
  HANDLE in = CreateFileW(listing, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    std::fputs("wmic stand-in: cannot open the listing file\n", stderr);
    return 1;
  }
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    DWORD written = 0;
    WriteFile(out, buffer, got, &written, nullptr);
  }
  CloseHandle(in);
  return 0;
}

// Two processes appending to errors.log at once through open_append_file:
// every record stays whole. (Wine emulates an append as a seek and a write,
// which two processes can race; the writers' byte lock must hold them apart.)

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "append_records.h"

namespace tovikwap::testing {
namespace {

std::filesystem::path beside_this_test(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path() / name;
}

TEST(Win32AppendFile, TwoProcessesAppendingAtOnceNeverMixInsideARecord) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("tovikwap-append-" + std::to_string(GetCurrentProcessId()) + ".log");
  std::filesystem::remove(path);
  constexpr int kRecords = 2000;
  const std::wstring writer = beside_this_test(L"append_writer.exe").wstring();
  // Both writers start appending at the same moment.
  const std::wstring event_name = L"tovikwap-append-" + std::to_wstring(GetCurrentProcessId());
  HANDLE start = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
  ASSERT_NE(start, nullptr);

  std::vector<PROCESS_INFORMATION> children;
  for (wchar_t who : {L'a', L'b'}) {
    std::wstring command = L"\"" + writer + L"\" \"" + path.wstring() + L"\" " + who + L" " +
                           std::to_wstring(kRecords) + L" " + event_name;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(writer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << "cannot start " << std::filesystem::path(writer).string();
    children.push_back(pi);
  }
  Sleep(500);  // time for both to reach the wait; a late one only overlaps less
  SetEvent(start);
  for (const PROCESS_INFORMATION& pi : children) {
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_EQ(code, 0u);
  }
  CloseHandle(start);

  expect_whole_records(path, kRecords);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace tovikwap::testing

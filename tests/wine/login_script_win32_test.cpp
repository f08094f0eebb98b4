// The Windows login script (login/windows/TovikWap.cmd) run by the system's
// command interpreter, with a stand-in for Chrome in the user's local
// application data: it starts Chrome on its profile only when no Chrome runs
// on that profile.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovikwap::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path beside_this_test(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / name;
}

std::wstring read_utf16(const fs::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::wstring text(GetFileSize(file, nullptr) / sizeof(wchar_t), L'\0');
  DWORD got = 0;
  ReadFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &got, nullptr);
  CloseHandle(file);
  return text;
}

struct Ran {
  DWORD exit_code = 99;
  std::string output;
};

// cmd /d /c "SCRIPT", as the program runs it, with standard output captured.
Ran run_script(const fs::path& script) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  CreatePipe(&read_end, &write_end, &inheritable, 0);
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring shell = std::wstring(system) + L"\\cmd.exe";
  std::wstring command = L"\"" + shell + L"\" /d /c \"\"" + script.wstring() + L"\"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  si.hStdError = write_end;
  Ran ran;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(shell.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                     &pi)) {
    CloseHandle(write_end);
    char buffer[512];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) ran.output.append(buffer, got);
    WaitForSingleObject(pi.hProcess, 60000);
    GetExitCodeProcess(pi.hProcess, &ran.exit_code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  } else {
    CloseHandle(write_end);
  }
  CloseHandle(read_end);
  return ran;
}

// A user's local application data with Chrome (the stand-in) installed in it,
// and the variables the script reads pointed at it for the cases' runs.
class LoginScript : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tovikwap-login-" + std::to_string(GetCurrentProcessId()));
    const fs::path application = root_ / "local" / "Google" / "Chrome" / "Application";
    fs::create_directories(application);
    ASSERT_TRUE(CopyFileW(beside_this_test(L"chrome_stand_in.exe").c_str(), (application / "chrome.exe").c_str(),
                          FALSE));
    record_ = application / "chrome-command-line.txt";
    profile_ = root_ / "local" / "TovikWap" / "ChromeProfile";
    for (const wchar_t* name : {L"LOCALAPPDATA", L"ProgramFiles", L"ProgramFiles(x86)"}) {
      wchar_t value[MAX_PATH] = {};
      const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
      saved_.emplace_back(name, n > 0 ? std::optional<std::wstring>(value) : std::nullopt);
    }
    SetEnvironmentVariableW(L"LOCALAPPDATA", (root_ / "local").c_str());
    SetEnvironmentVariableW(L"ProgramFiles", (root_ / "none").c_str());
    SetEnvironmentVariableW(L"ProgramFiles(x86)", (root_ / "none").c_str());
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The stand-in's command line, once it has run (it is started, not waited
  // for); empty when it did not run within `patience`.
  std::wstring chrome_command_line(std::chrono::milliseconds patience) {
    for (auto until = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < until;) {
      const std::wstring line = read_utf16(record_);
      if (!line.empty()) return line;
      std::this_thread::sleep_for(100ms);
    }
    return {};
  }

  fs::path root_;
  fs::path record_;
  fs::path profile_;
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

TEST_F(LoginScript, StartsChromeOnItsProfileAtFullSpeedWhenNoneRunsThere) {
  // Without a lockfile (no Chrome since the profile was made), and with one
  // that nothing holds (left by a crash of the machine).
  for (const bool stale_lockfile : {false, true}) {
    SCOPED_TRACE(stale_lockfile ? "stale lockfile" : "no lockfile");
    fs::remove(record_);
    if (stale_lockfile) {
      fs::create_directories(profile_);
      HANDLE file = CreateFileW((profile_ / "lockfile").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      CloseHandle(file);
    }
    const Ran ran = run_script(beside_this_test(L"login") / "TovikWap.cmd");
    EXPECT_EQ(ran.exit_code, 0u) << ran.output;
    EXPECT_EQ(ran.output, "");
    const std::wstring line = chrome_command_line(20s);
    ASSERT_FALSE(line.empty()) << "Chrome was not started";
    const std::wstring parts[] = {L"--remote-debugging-port=13373",
                                  L"--user-data-dir=",
                                  profile_.wstring(),
                                  L"--no-first-run",
                                  L"--disable-backgrounding-occluded-windows",
                                  L"--disable-renderer-backgrounding",
                                  L"--disable-background-timer-throttling",
                                  L"https://web.whatsapp.com"};
    for (const std::wstring& part : parts) {
      EXPECT_NE(line.find(part), std::wstring::npos) << "missing " << fs::path(part).string();
    }
  }
}

// A running Chrome holds its profile's lockfile as Chrome does: open for
// writing, shared for reading only, deleted when closed.
TEST_F(LoginScript, StartsNoSecondChromeOnARunningProfile) {
  fs::create_directories(profile_);
  const fs::path lockfile = profile_ / "lockfile";
  HANDLE held = CreateFileW(lockfile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Ran ran = run_script(beside_this_test(L"login") / "TovikWap.cmd");
  EXPECT_EQ(ran.exit_code, 0u);
  EXPECT_EQ(ran.output, "TovikWap.cmd: Google Chrome already runs on the profile \"" + profile_.string() +
                            "\": nothing was started.\r\n");
  EXPECT_EQ(chrome_command_line(3s), L"") << "a second Chrome was started on the profile";
  EXPECT_TRUE(fs::exists(lockfile));
  CloseHandle(held);
}

}  // namespace
}  // namespace tovikwap::testing

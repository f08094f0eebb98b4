// The driver manager reads PATH wide: a ChromeDriver in a folder whose name
// the ANSI code page cannot hold is found there and run.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "drivers/manager.h"
#include "platform/clock.h"
#include "platform/filesystem.h"
#include "platform/subprocess.h"

namespace tovikwap::testing {
namespace {

const char* const kBrowserVersion = "156.0.8078.100";

std::string utf8(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring own_folder() {
  wchar_t path[MAX_PATH];
  const std::wstring self(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  return self.substr(0, self.find_last_of(L'\\'));
}

// The browser's debugging port answers with its version.
class BrowserEndpoint final : public platform::LocalPorts {
 public:
  platform::PortOwner listener_owner(std::uint16_t) override { return platform::PortOwner::this_user; }
  platform::PortReply http_get(std::uint16_t, const std::string&, std::chrono::milliseconds) override {
    return {platform::PortAnswer::answers, 200, std::string("{\"Browser\": \"Chrome/") + kBrowserVersion + "\"}"};
  }
  // The search opens no tab.
  platform::PortReply http_put(std::uint16_t, const std::string&, std::chrono::milliseconds) override { return {}; }
};

// Nothing else is reachable.
class Offline final : public http::Client {
 public:
  Result<http::Response> send(const http::Request& request) override {
    return Status::failure("offline: " + request.url, Status::Kind::unreachable);
  }
};

TEST(DriverSearch, FindsChromeDriverOnPathInAFolderOutsideTheAnsiCodePage) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  // "driver" in Hindi.
  const std::wstring root = std::wstring(temp) + L"tovikwap-path-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring folder = root + L"\\\u0921\u094d\u0930\u093e\u0907\u0935\u0930";
  const std::wstring driver = folder + L"\\chromedriver.exe";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  // The stand-in prints the file "version" beside it when asked for --version.
  ASSERT_TRUE(CopyFileW((own_folder() + L"\\chromedriver_stand_in.exe").c_str(), driver.c_str(), FALSE));
  HANDLE version = CreateFileW((folder + L"\\version").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(version, INVALID_HANDLE_VALUE);
  const std::string line = std::string("ChromeDriver ") + kBrowserVersion + " (0123abcd-refs/branch-heads/1@{#1})\r\n";
  DWORD written = 0;
  WriteFile(version, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(version);

  // The C runtime makes its copy of the environment now, before PATH
  // changes. For a program started through main() that copy comes from the
  // ANSI environment and loses what the code page lacks: the search must read
  // the process's own environment block.
  (void)_wgetenv(L"PATH");
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring saved_path(size, L'\0');
  saved_path.resize(GetEnvironmentVariableW(L"PATH", saved_path.data(), size));
  ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (folder + L";" + saved_path).c_str()));

  drivers::ManagerSettings settings = drivers::publisher_settings();
  settings.cache_root = [&] { return std::filesystem::path(root) / L"cache"; };
  BrowserEndpoint browser;
  drivers::ChromeDriverManager manager(
      platform::system_subprocesses(), platform::system_clock(), browser,
      [](const http::Options&) { return std::make_unique<Offline>(); }, platform::system_filesystem(), settings);
  const auto path = manager.driver_path();
  const std::string found = path ? *path : "failed: " + path.status().message();
  SetEnvironmentVariableW(L"PATH", saved_path.c_str());
  EXPECT_EQ(found, utf8(driver));

  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(root), ignored);
}

}  // namespace
}  // namespace tovikwap::testing

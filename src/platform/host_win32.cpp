#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/host.h"
#include "platform/win32_util.h"

namespace tovikwap::platform {

const Host& this_host() {
  // A 32-bit driver runs on 64-bit Windows, so it serves when a build has no
  // 64-bit one. The browser's version comes from what Windows records about
  // the installation, not from running it.
  static const Host host{
      .cache_folder = "win64",
      .platforms = {"win64", "win32"},
      .legacy_platform = "win32",
      .executable = "chromedriver.exe",
      .browser_commands = {},
      .package_records = "",
  };
  return host;
}

// The user's local application data, which roaming profiles leave on the
// machine; the environment's LOCALAPPDATA only when the shell names none.
Result<std::filesystem::path> user_cache_root() {
  PWSTR known = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &known);
  std::wstring folder = SUCCEEDED(result) && known != nullptr ? known : L"";
  CoTaskMemFree(known);
  if (folder.empty()) {
    const auto variable = platform::win32::environment_variable(L"LOCALAPPDATA");
    if (variable && std::filesystem::path(*variable).is_absolute()) folder = *variable;
  }
  if (folder.empty()) {
    return Status::failure(
        "no folder for the driver cache: Windows names no local application data folder for this user (" +
        platform::win32::error_text(static_cast<DWORD>(result)) + ")");
  }
  return std::filesystem::path(folder) / L"TovikWap";
}

}  // namespace tovikwap::platform

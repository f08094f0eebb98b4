/*
 * Finds Chrome's version in what Windows stores about it. Each known folder is tried in turn for
 * chrome.exe, and the first one whose version resource can be read gives the answer. The registry
 * is asked only when none does. Every helper returns nullopt on failure, so a missing folder or
 * file just moves the search on.
 */
#include "platform/installed_chrome.h"

#include "platform/win32_util.h"  // windows.h first

#include <knownfolders.h>
#include <shlobj.h>

#include <string>
#include <vector>

namespace tovikwap::platform {
namespace {

std::optional<std::wstring> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::wstring> folder;
  if (SUCCEEDED(result) && path != nullptr) folder = std::wstring(path);
  // Needed after a failure too, and harmless on null; the text has been copied by now.
  CoTaskMemFree(path);
  return folder;
}

std::optional<std::string> file_version(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return std::nullopt;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // info points into data and is valid only as long as data lives.
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return std::nullopt;
  }
  // Each 32-bit half packs two 16-bit numbers: 0x00730000 in the upper half gives "115.0".
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

std::optional<std::string> registry_version() {
  const wchar_t* key = L"Software\\Google\\Chrome\\BLBeacon";
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key, L"version", RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
      bytes == 0) {
    return std::nullopt;
  }
  // The first call gave the size in bytes. One character is added as room: 28 bytes make 15
  // characters, passed on as 30 bytes.
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, key, L"version", RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Cuts at the first null, dropping the terminator and the spare room.
  value.resize(value.find(L'\0') == std::wstring::npos ? value.size() : value.find(L'\0'));
  return win32::narrow(value);
}

}  // namespace

std::optional<std::string> recorded_chrome_version() {
  for (const KNOWNFOLDERID* id : {&FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86, &FOLDERID_LocalAppData}) {
    const auto folder = known_folder(*id);
    if (!folder) continue;
    if (auto version = file_version(*folder + L"\\Google\\Chrome\\Application\\chrome.exe")) return version;
  }
  return registry_version();
}

}  // namespace tovikwap::platform

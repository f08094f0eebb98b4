#include "platform/filesystem_portable.h"

#include "platform/win32_util.h"

namespace tovikwap::platform {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "\\.\" reaches pipes and devices, and so does "\\?\" unless a drive or
// "UNC\" follows it (the extended-length form of an ordinary path).
bool names_device_namespace(const std::wstring& path) {
  if (path.size() < 4 || !is_separator(path[0]) || !is_separator(path[1]) || !is_separator(path[3])) return false;
  if (path[2] == L'.') return true;
  if (path[2] != L'?') return false;
  const std::wstring rest = path.substr(4);
  const bool drive = rest.size() >= 2 && rest[1] == L':';
  const bool unc = rest.size() >= 4 && (rest[0] == L'U' || rest[0] == L'u') && (rest[1] == L'N' || rest[1] == L'n') &&
                   (rest[2] == L'C' || rest[2] == L'c') && is_separator(rest[3]);
  return !drive && !unc;
}

bool has_extended_prefix(const std::wstring& path) { return path.rfind(L"\\\\?\\", 0) == 0; }

// "\\?\C:\a" is "C:\a", and "\\?\UNC\server\share" is "\\server\share".
std::wstring without_extended_prefix(const std::wstring& path) {
  if (!has_extended_prefix(path)) return path;
  const std::wstring rest = path.substr(4);
  if (rest.size() >= 4 && CompareStringOrdinal(rest.c_str(), 4, L"UNC\\", 4, TRUE) == CSTR_EQUAL) {
    return L"\\\\" + rest.substr(4);
  }
  return rest;
}

// GetFullPathNameW applies the system's rules to paths of any length (up to
// 32,767 characters). An extended-length path is taken as it is: the system
// does not normalise those either.
std::wstring ordinary_full_path(const std::wstring& path) {
  std::wstring full = path;
  if (!has_extended_prefix(path)) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size > 0) {
      std::wstring buffer(size, L'\0');
      const DWORD length = GetFullPathNameW(path.c_str(), size, buffer.data(), nullptr);
      if (length > 0 && length < size) full = buffer.substr(0, length);
    }
  }
  return without_extended_prefix(full);
}

// The extended-length form reaches a path beyond MAX_PATH (260) whether or
// not the system lets the program use long paths otherwise.
std::wstring extended_form(const std::wstring& full) {
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Chrome does not declare itself long-path aware, and its files are opened
// by the path as given (no extended-length prefix), so the system takes at
// most MAX_PATH characters there, the terminating null among them: the
// system's long-path setting counts only for programs that declare it.
constexpr size_t kBrowserPathLimit = MAX_PATH - 1;

class Win32FileSystem final : public PortableFileSystem {
 public:
  bool is_regular_file(const std::filesystem::path& path) override {
    if (path.empty() || names_device_namespace(path.wstring())) return false;
    const std::wstring full = extended_form(ordinary_full_path(path.wstring()));
    const DWORD attributes = GetFileAttributesW(full.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  }

  std::string full_path(const std::string& path) override {
    return win32::narrow(ordinary_full_path(win32::widen(path)));
  }

  Status browser_can_open(const std::string& full_path) override {
    const size_t length = win32::widen(full_path).size();
    if (length <= kBrowserPathLimit) return Status();
    return Status::failure("the path has " + std::to_string(length) + " characters; Chrome on Windows opens no file " +
                           "whose path has more than " + std::to_string(kBrowserPathLimit));
  }

  std::string program_folder() override { return win32::narrow(win32::program_folder()); }

  Result<std::optional<std::string>> read_file(const std::filesystem::path& name) override {
    const std::string path = utf8_string(name);
    win32::Handle file(CreateFileW(extended_form(ordinary_full_path(name.wstring())).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
      return windows_error("cannot open " + path, code);
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return Status::failure(path + " is not a regular file");
    std::string bytes;
    char buffer[8192];
    for (;;) {
      DWORD read = 0;
      if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) {
        return windows_error("cannot read " + path, GetLastError());
      }
      if (read == 0) break;
      bytes.append(buffer, read);
    }
    return std::optional<std::string>(std::move(bytes));
  }
};

}  // namespace

FileSystem& system_filesystem() {
  static Win32FileSystem instance;
  return instance;
}

}  // namespace tovikwap::platform

/*
 * Finds a program by name in the folders of a PATH-like value. path_folders splits the value into
 * absolute folders, and find_in_folders tries them in the given order and returns the first
 * candidate that is_file accepts. windows_paths chooses the separators for both.
 */
#include "platform/program_search.h"

#include <filesystem>

#include "platform/platform.h"

namespace tovikwap::platform {
namespace {

bool windows_paths() { return native_path_style() == PathStyle::windows; }

bool is_absolute(std::string_view folder) {
  // Goes through u8string so that the bytes are read as UTF-8 and not in the ANSI code page on
  // Windows.
  return std::filesystem::path(std::u8string(folder.begin(), folder.end())).is_absolute();
}

// folder must not be empty, as back() needs a character; find_in_folders skips empty ones first.
bool ends_with_separator(const std::string& folder) {
  return folder.back() == '/' || (windows_paths() && folder.back() == '\\');
}

}  // namespace

std::vector<std::string> path_folders(std::string_view path_value) {
  const char separator = windows_paths() ? ';' : ':';
  std::vector<std::string> folders;
  std::size_t start = 0;
  while (start <= path_value.size()) {
    std::size_t end = path_value.find(separator, start);
    if (end == std::string_view::npos) end = path_value.size();
    std::string_view folder = path_value.substr(start, end - start);
    if (windows_paths() && folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    // Dropping empty and relative entries keeps the result free of the current folder: on POSIX
    // "/bin::lib:/usr/bin" gives /bin and /usr/bin.
    if (!folder.empty() && is_absolute(folder)) folders.emplace_back(folder);
    start = end + 1;
  }
  return folders;
}

std::optional<std::string> find_in_folders(const std::vector<std::string>& folders, const std::string& name,
                                           const std::function<bool(const std::string&)>& is_file) {
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    // On POSIX "/" and ls give /ls, while /usr/bin and ls give /usr/bin/ls.
    const std::string candidate = folder + (ends_with_separator(folder) ? "" : windows_paths() ? "\\" : "/") + name;
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace tovikwap::platform

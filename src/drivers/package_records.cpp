/*
 * Matches the browser's file to the dpkg package that owns it and reads that package's version
 * from dpkg's text files. The command's path is first resolved through its links, then searched
 * for in each package's info/<package>.list; the first package that lists it has its stanza looked
 * up in the status file. The part before the first '-' goes to parse_version.
 */
#include "drivers/package_records.h"

#include "platform/filesystem.h"

namespace tovikwap::drivers {
namespace {

namespace fs = std::filesystem;

const char* const browser_packages[] = {"google-chrome-stable", "google-chrome-beta", "google-chrome-unstable",
                                        "chromium"};

// Only a whole line counts: /opt/google/chrome/chrome does not match the line
// /opt/google/chrome/chrome-sandbox, because '-' follows it and not a newline. The line must not
// be empty, since the search moves on by its length.
bool lists_line(std::string_view text, std::string_view line) {
  std::size_t at = 0;
  while ((at = text.find(line, at)) != std::string_view::npos) {
    const bool starts = at == 0 || text[at - 1] == '\n';
    const std::size_t end = at + line.size();
    if (starts && (end == text.size() || text[end] == '\n')) return true;
    at = end;
  }
  return false;
}

// The colon must follow the name directly, so "Package" does not match "Package-Type: x". A
// missing field and an empty one both give an empty view.
std::string_view field(std::string_view stanza, std::string_view name) {
  std::size_t at = 0;
  while (at < stanza.size()) {
    std::size_t end = stanza.find('\n', at);
    if (end == std::string_view::npos) end = stanza.size();
    const std::string_view line = stanza.substr(at, end - at);
    if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ':') {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.remove_suffix(1);
      return value;
    }
    at = end + 1;
  }
  return {};
}

}  // namespace

std::optional<std::string> installed_package_version(std::string_view status, std::string_view package) {
  std::size_t at = 0;
  while (at < status.size()) {
    std::size_t end = status.find("\n\n", at);
    if (end == std::string_view::npos) end = status.size();
    const std::string_view stanza = status.substr(at, end - at);
    // A removed package can keep its stanza with a status such as "deinstall ok config-files", so
    // a matching name is not enough.
    if (field(stanza, "Package") == package && field(stanza, "Status") == "install ok installed") {
      return std::string(field(stanza, "Version"));
    }
    at = end + 2;
  }
  return std::nullopt;
}

std::optional<Version> packaged_browser_version(platform::FileSystem& files, const fs::path& dpkg_folder,
                                                const fs::path& file) {
  if (dpkg_folder.empty()) return std::nullopt;
  const auto real = files.canonical(file);
  if (!real) return std::nullopt;
  // A missing or unreadable record is read as an empty one.
  const auto read_text = [&](const fs::path& path) {
    auto text = files.read_file(path);
    return text && *text ? std::move(**text) : std::string();
  };
  for (const char* package : browser_packages) {
    const std::string list = read_text(dpkg_folder / "info" / (std::string(package) + ".list"));
    if (!lists_line(list, platform::utf8_string(*real))) continue;
    const auto recorded = installed_package_version(read_text(dpkg_folder / "status"), package);
    // Once a package lists the file, the later packages are not tried.
    if (!recorded) return std::nullopt;
    // "156.0.8078.149-1~deb12u1": the upstream version, then the Debian revision.
    return parse_version(std::string_view(*recorded).substr(0, recorded->find('-')));
  }
  return std::nullopt;
}

}  // namespace tovikwap::drivers

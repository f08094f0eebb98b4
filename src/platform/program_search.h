#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovikwap::platform {

// The folders a PATH value lists, in order: separated by ';' on Windows,
// where an entry may be quoted, and by ':' elsewhere. Empty and relative
// entries are left out: a relative entry names a folder only through the
// working directory of whoever started the program, and a caller that means
// to search the working directory lists it itself.
std::vector<std::string> path_folders(std::string_view path_value);

// This process's PATH, UTF-8 (read wide on Windows); empty when it has none.
std::string path_variable();

// Looks in `folders`, in order, for a file called `name`: the path of the
// first (the folder, a separator, the name), nullopt when none holds one.
// `is_file` says whether a path names a file; empty folders are passed over.
std::optional<std::string> find_in_folders(const std::vector<std::string>& folders, const std::string& name,
                                           const std::function<bool(const std::string&)>& is_file);

}  // namespace tovikwap::platform

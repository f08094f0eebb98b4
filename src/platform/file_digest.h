#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tovikwap::platform {

// SHA-256 of the bytes, in lower-case hex; a failure when the system's hash
// provider fails.
Result<std::string> sha256_hex(std::string_view data);

// SHA-256 of the file's content, in lower-case hex; a failure with the
// system's reason when it cannot be read, or when the system's hash provider
// fails.
Result<std::string> file_sha256_hex(const std::filesystem::path& path);

// The file's identity, size and last write as the file system keeps them;
// empty when they cannot be read. The stamp changes when the file is
// replaced or written, so an unchanged stamp spares reading the whole file.
std::string file_stamp(const std::filesystem::path& path);

}  // namespace tovikwap::platform

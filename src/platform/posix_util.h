#pragma once

// Shared by the POSIX implementations of the platform interfaces (the
// *_posix.cpp files only).

#include <unistd.h>

#include <cstring>
#include <string>

#include "base/status.h"

namespace tovikwap::platform {

// A failure with the system's text for an errno value, after `context` (what
// was tried) when one is given.
inline Status posix_error(const std::string& context, int code) {
  const std::string text = std::strerror(code);
  return Status::failure(context.empty() ? text : context + ": " + text);
}

// The folder of the program's own executable; empty when the system does not
// tell it.
inline std::string program_folder() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  const std::string path(buffer, static_cast<size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace tovikwap::platform

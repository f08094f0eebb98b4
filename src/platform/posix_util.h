#pragma once

// Shared by the POSIX implementations of the platform interfaces (the
// *_posix.cpp files only).

#include <cstring>
#include <string>

#include "platform/status.h"

namespace tovikwap::platform {

// A failure with the system's text for an errno value, after `context` (what
// was tried) when one is given.
inline Status posix_error(const std::string& context, int code) {
  const std::string text = std::strerror(code);
  return Status::failure(context.empty() ? text : context + ": " + text);
}

}  // namespace tovikwap::platform

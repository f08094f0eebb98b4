/*
 * Answers posix, which makes program_search.cpp split at ':' and join with '/'.
 */
#include "platform/platform.h"

namespace tovikwap::platform {

PathStyle native_path_style() { return PathStyle::posix; }

}  // namespace tovikwap::platform

/*
 * Answers windows, which makes program_search.cpp split at ';' and unquote folders.
 */
#include "platform/platform.h"

namespace tovikwap::platform {

PathStyle native_path_style() { return PathStyle::windows; }

}  // namespace tovikwap::platform

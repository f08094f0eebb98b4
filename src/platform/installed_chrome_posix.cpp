/*
 * Reports no recorded version, without looking anything up on the system.
 */
#include "platform/installed_chrome.h"

namespace tovikwap::platform {

std::optional<std::string> recorded_chrome_version() { return std::nullopt; }

}  // namespace tovikwap::platform

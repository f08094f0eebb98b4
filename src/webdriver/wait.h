#pragma once

#include "platform/clock.h"
#include "webdriver/session.h"

namespace tovikwap::webdriver {

// How long a wait sleeps between two looks; a wait returns within this much
// (plus one round trip to ChromeDriver) of its condition holding.
inline constexpr std::chrono::milliseconds kPollInterval{20};

// Looks for the locator's element until one is present and returns it.
// Throws TimeoutError naming the locator when `limit` runs out first, and
// passes every other failure of the client on.
Element wait_for_presence(Session& session, platform::Clock& clock, const Locator& locator,
                          std::chrono::seconds limit);

// The same, but the element must also be displayed and enabled.
Element wait_for_clickable(Session& session, platform::Clock& clock, const Locator& locator,
                          std::chrono::seconds limit);

}  // namespace tovikwap::webdriver

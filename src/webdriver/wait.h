#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "webdriver/session.h"

namespace tovikwap::webdriver {

// How long a wait on the page sleeps between two looks; such a wait returns
// within this much (plus one round trip to ChromeDriver) of its condition
// holding.
inline constexpr std::chrono::milliseconds kPollInterval{20};

// Whether the locator's element (any of the locators' elements) is present
// within `limit`; a limit of 0 is one look. A failure of the client ends the
// wait with it.
Result<bool> appears_within(Session& session, platform::Clock& clock, const Locator& locator,
                            std::chrono::seconds limit);
Result<bool> appears_within(Session& session, platform::Clock& clock, const std::vector<Locator>& locators,
                            std::chrono::seconds limit);

// Whether it is present, displayed and enabled within `limit`.
Result<bool> clickable_within(Session& session, platform::Clock& clock, const Locator& locator,
                              std::chrono::seconds limit);
Result<bool> clickable_within(Session& session, platform::Clock& clock, const std::vector<Locator>& locators,
                              std::chrono::seconds limit);

// "Timed out after N seconds waiting for the element located by ... to be
// present": how a step that waited for an element in vain says so.
std::string presence_timeout(const Locator& locator, std::chrono::seconds limit);

// The element once present; a failure of the kind timed_out, naming the
// locator, when `limit` runs out first, for a step that cannot go on
// without it.
Result<Element> wait_for_presence(Session& session, platform::Clock& clock, const Locator& locator,
                                  std::chrono::seconds limit);

}  // namespace tovikwap::webdriver

#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "webdriver/session.h"

namespace tovikwap::webdriver {

// How long a wait sleeps between two looks; a wait returns within this much
// (plus one round trip to ChromeDriver) of its condition holding.
inline constexpr std::chrono::milliseconds kPollInterval{20};

// Looks every kPollInterval until `done` holds, for at most `limit` (a limit
// of 0 is one look); whether it held. The one polling loop of every wait.
template <typename Done>
bool holds_within(platform::Clock& clock, std::chrono::milliseconds limit, Done done) {
  const auto deadline = clock.now() + limit;
  for (;;) {
    if (done()) return true;
    const auto now = clock.now();
    if (now >= deadline) return false;
    clock.sleep_for(std::min(kPollInterval, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
  }
}

// Whether the locator's element (any of the locators' elements) is present
// within `limit`; a limit of 0 is one look. Failures of the client are
// passed on.
bool appears_within(Session& session, platform::Clock& clock, const Locator& locator, std::chrono::seconds limit);
bool appears_within(Session& session, platform::Clock& clock, const std::vector<Locator>& locators,
                    std::chrono::seconds limit);

// Whether it is present, displayed and enabled within `limit`.
bool clickable_within(Session& session, platform::Clock& clock, const Locator& locator, std::chrono::seconds limit);
bool clickable_within(Session& session, platform::Clock& clock, const std::vector<Locator>& locators,
                      std::chrono::seconds limit);

// "Timed out after N seconds waiting for the element located by ... to be
// present": how a step that waited for an element in vain says so.
std::string presence_timeout(const Locator& locator, std::chrono::seconds limit);

// The element once present. Throws TimeoutError naming the locator when
// `limit` runs out first, for a step that cannot go on without it.
Element wait_for_presence(Session& session, platform::Clock& clock, const Locator& locator, std::chrono::seconds limit);

}  // namespace tovikwap::webdriver

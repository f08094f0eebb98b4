#include "webdriver/wait.h"

#include <algorithm>
#include <string>

#include "webdriver/errors.h"

namespace tovikwap::webdriver {
namespace {

template <typename Ready>
Element wait_until(Session& session, platform::Clock& clock, const Locator& locator, std::chrono::seconds limit,
                   const char* condition, Ready ready) {
  const auto deadline = clock.now() + limit;
  for (;;) {
    if (const auto element = session.find_element(locator); element && ready(*element)) return *element;
    const auto now = clock.now();
    if (now >= deadline) {
      throw TimeoutError("Timed out after " + std::to_string(limit.count()) + " seconds waiting for the element located by " +
                         locator.describe() + " to be " + condition);
    }
    clock.sleep_for(std::min(kPollInterval, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
  }
}

}  // namespace

Element wait_for_presence(Session& session, platform::Clock& clock, const Locator& locator,
                          std::chrono::seconds limit) {
  return wait_until(session, clock, locator, limit, "present", [](const Element&) { return true; });
}

Element wait_for_clickable(Session& session, platform::Clock& clock, const Locator& locator,
                          std::chrono::seconds limit) {
  return wait_until(session, clock, locator, limit, "clickable", [&session](const Element& element) {
    try {
      return session.is_displayed(element) && session.is_enabled(element);
    } catch (const StaleElementError&) {
      return false;  // it went away between the look and the check: not clickable yet
    }
  });
}

}  // namespace tovikwap::webdriver

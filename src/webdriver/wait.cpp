#include "webdriver/wait.h"

#include <algorithm>
#include <optional>
#include <string>

#include "webdriver/errors.h"

namespace tovikwap::webdriver {
namespace {

template <typename Ready>
std::optional<Element> first_ready(Session& session, platform::Clock& clock, const Locator& locator,
                                   std::chrono::seconds limit, Ready ready) {
  const auto deadline = clock.now() + limit;
  for (;;) {
    if (const auto element = session.find_element(locator); element && ready(*element)) return *element;
    const auto now = clock.now();
    if (now >= deadline) return std::nullopt;
    clock.sleep_for(std::min(kPollInterval, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
  }
}

bool present(const Element&) { return true; }

}  // namespace

bool appears_within(Session& session, platform::Clock& clock, const Locator& locator, std::chrono::seconds limit) {
  return first_ready(session, clock, locator, limit, present).has_value();
}

bool clickable_within(Session& session, platform::Clock& clock, const Locator& locator, std::chrono::seconds limit) {
  return first_ready(session, clock, locator, limit,
                     [&session](const Element& element) {
                       try {
                         return session.is_displayed(element) && session.is_enabled(element);
                       } catch (const StaleElementError&) {
                         return false;  // it went away between the look and the check: not clickable yet
                       }
                     })
      .has_value();
}

Element wait_for_presence(Session& session, platform::Clock& clock, const Locator& locator,
                          std::chrono::seconds limit) {
  if (auto element = first_ready(session, clock, locator, limit, present)) return *element;
  throw TimeoutError("Timed out after " + std::to_string(limit.count()) +
                     " seconds waiting for the element located by " + locator.describe() + " to be present");
}

}  // namespace tovikwap::webdriver

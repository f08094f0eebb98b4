#include "webdriver/wait.h"

#include <algorithm>
#include <optional>
#include <string>

#include "webdriver/errors.h"

namespace tovikwap::webdriver {
namespace {

// The first element that one of the locators finds and that is `ready`,
// looking with each locator in turn at every poll.
template <typename Ready>
std::optional<Element> first_ready(Session& session, platform::Clock& clock, const std::vector<Locator>& locators,
                                   std::chrono::seconds limit, Ready ready) {
  std::optional<Element> found;
  holds_within(clock, limit, [&] {
    for (const Locator& locator : locators) {
      if (auto element = session.find_element(locator); element && ready(*element)) {
        found = std::move(element);
        return true;
      }
    }
    return false;
  });
  return found;
}

bool present(const Element&) { return true; }

}  // namespace

bool appears_within(Session& session, platform::Clock& clock, const Locator& locator, std::chrono::seconds limit) {
  return appears_within(session, clock, std::vector<Locator>{locator}, limit);
}

bool appears_within(Session& session, platform::Clock& clock, const std::vector<Locator>& locators,
                    std::chrono::seconds limit) {
  return first_ready(session, clock, locators, limit, present).has_value();
}

bool clickable_within(Session& session, platform::Clock& clock, const Locator& locator, std::chrono::seconds limit) {
  return clickable_within(session, clock, std::vector<Locator>{locator}, limit);
}

bool clickable_within(Session& session, platform::Clock& clock, const std::vector<Locator>& locators,
                      std::chrono::seconds limit) {
  return first_ready(session, clock, locators, limit,
                     [&session](const Element& element) {
                       try {
                         return session.is_displayed(element) && session.is_enabled(element);
                       } catch (const StaleElementError&) {
                         return false;  // it went away between the look and the check: not clickable yet
                       }
                     })
      .has_value();
}

std::string presence_timeout(const Locator& locator, std::chrono::seconds limit) {
  return "Timed out after " + std::to_string(limit.count()) + " seconds waiting for the element located by " +
         locator.describe() + " to be present";
}

Element wait_for_presence(Session& session, platform::Clock& clock, const Locator& locator,
                          std::chrono::seconds limit) {
  if (auto element = first_ready(session, clock, {locator}, limit, present)) return *element;
  throw TimeoutError(presence_timeout(locator, limit));
}

}  // namespace tovikwap::webdriver

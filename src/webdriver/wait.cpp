/*
 * Polls the page until an element that one of the given locators matches is present or clickable,
 * or the time is up. The waits share first_ready and differ in the readiness test they hand it and
 * in how they report a timeout: appears_within and clickable_within answer false,
 * wait_for_presence gives a timed_out failure. A client failure ends the wait early.
 */
#include "webdriver/wait.h"

#include <algorithm>
#include <optional>
#include <string>

#include "polling.h"

namespace tovikwap::webdriver {
namespace {

// The first element that one of the locators finds and that is `ready`,
// looking with each locator in turn at every poll; nullopt when none was
// within `limit`; the client's failure at once.
template <typename Ready>
Result<std::optional<Element>> first_ready(Session& session, platform::Clock& clock,
                                           const std::vector<Locator>& locators, std::chrono::seconds limit,
                                           Ready ready) {
  std::optional<Element> found;
  Status failure;
  // Returning true only stops the polling; whether it stopped for an element or a failure is told
  // by `found` and `failure`.
  holds_within(clock, limit, kPollInterval, [&] {
    for (const Locator& locator : locators) {
      auto element = session.find_element(locator);
      if (!element) {
        // Absence is the one find failure that lets the look go on, with the next locator.
        if (element.status().kind() == Status::Kind::absent) continue;
        failure = element.status();
        return true;
      }
      const auto is_ready = ready(*element);
      if (!is_ready) {
        failure = is_ready.status();
        return true;
      }
      // An element that is not ready does not end the round, so a later locator can still win;
      // when several are ready, the earliest in the list does.
      if (*is_ready) {
        found = std::move(*element);
        return true;
      }
    }
    return false;
  });
  // Checked first, since an empty `found` alone would read as a timeout.
  if (!failure.ok()) return failure;
  return found;
}

Result<bool> present(const Element&) { return true; }

Result<bool> found_any(const Result<std::optional<Element>>& found) {
  if (!found) return found.status();
  return found->has_value();
}

}  // namespace

Result<bool> appears_within(Session& session, platform::Clock& clock, const Locator& locator,
                            std::chrono::seconds limit) {
  // Naming the vector type selects the overload for lists.
  return appears_within(session, clock, std::vector<Locator>{locator}, limit);
}

Result<bool> appears_within(Session& session, platform::Clock& clock, const std::vector<Locator>& locators,
                            std::chrono::seconds limit) {
  return found_any(first_ready(session, clock, locators, limit, present));
}

Result<bool> clickable_within(Session& session, platform::Clock& clock, const Locator& locator,
                              std::chrono::seconds limit) {
  return clickable_within(session, clock, std::vector<Locator>{locator}, limit);
}

Result<bool> clickable_within(Session& session, platform::Clock& clock, const std::vector<Locator>& locators,
                              std::chrono::seconds limit) {
  return found_any(first_ready(session, clock, locators, limit, [&session](const Element& element) -> Result<bool> {
    auto displayed = session.is_displayed(element);
    // Asked only of a visible element, and overwrites the first answer: displayed but disabled
    // gives false, and polling goes on.
    if (displayed && *displayed) displayed = session.is_enabled(element);
    // It went away between the look and the check: not clickable yet.
    if (!displayed && displayed.status().kind() == Status::Kind::stale) return false;
    return displayed;
  }));
}

std::string presence_timeout(const Locator& locator, std::chrono::seconds limit) {
  return "Timed out after " + std::to_string(limit.count()) + " seconds waiting for the element located by " +
         locator.describe() + " to be present";
}

Result<Element> wait_for_presence(Session& session, platform::Clock& clock, const Locator& locator,
                                  std::chrono::seconds limit) {
  auto element = first_ready(session, clock, {locator}, limit, present);
  if (!element) return element.status();
  // The outer Result held no failure; an empty optional inside it means that time ran out.
  if (!*element) return Status::failure(presence_timeout(locator, limit), Status::Kind::timed_out);
  return **element;
}

}  // namespace tovikwap::webdriver

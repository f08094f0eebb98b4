/*
 * Has the page try each locator and turns the refusals into words for the user.
 * uncompiled_locators() passes names, strategies and expressions to the script in one call and
 * matches the names that come back to their locators; describe_uncompiled() then words the failure
 * and its remedy by whether the override file or the built-in table supplied each one.
 */
#include "sending/locator_check.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tovikwap {

// querySelector and document.evaluate throw a SyntaxError for an expression
// they cannot parse; anything a lookup would fail on at a turn fails here.
const char* const kCompileLocatorsScript = R"js(
const uncompiled = [];
for (const [name, by, expression] of arguments[0]) {
  try {
    if (by === 'xpath') {
      document.evaluate(expression, document, null, XPathResult.ANY_TYPE, null);
    } else {
      document.querySelector(expression);
    }
  } catch (e) {
    uncompiled.push([name, String(e && e.message ? e.message : e)]);
  }
}
return uncompiled;
)js";

Result<std::vector<UncompiledLocator>> uncompiled_locators(webdriver::Session& session, const Locators& locators) {
  const auto named = named_locators(locators);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [name, locator] : named) {
    list.push_back({name, locator.by == webdriver::Locator::By::xpath ? "xpath" : "css", locator.expression});
  }
  // The outer array holds the script's arguments, so the list is wrapped once more: arguments[0]
  // is then the whole list and not its first locator.
  const auto answer = session.execute_script(kCompileLocatorsScript, nlohmann::json::array({list}));
  if (!answer) return answer.status();
  std::vector<UncompiledLocator> uncompiled;
  if (!answer->is_array()) return uncompiled;
  for (const nlohmann::json& entry : *answer) {
    // An entry of another shape, or with a name not in the list, is skipped so that reading it
    // cannot throw.
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_string()) continue;
    const std::string name = entry[0].get<std::string>();
    const auto it = std::find_if(named.begin(), named.end(), [&](const auto& pair) { return pair.first == name; });
    if (it != named.end()) uncompiled.push_back({name, it->second, entry[1].get<std::string>()});
  }
  return uncompiled;
}

UncompiledReport describe_uncompiled(const std::vector<UncompiledLocator>& uncompiled, const LocatorSet& set) {
  UncompiledReport report{"the browser cannot compile ", ""};
  // Both can become true: with one refused entry from the override file and one built-in, the fix
  // gives both remedies, joined by "; ".
  bool from_file = false;
  bool built_in = false;
  for (size_t i = 0; i < uncompiled.size(); ++i) {
    const UncompiledLocator& one = uncompiled[i];
    if (i > 0) report.what += "; ";
    report.what += one.name + " (" + one.locator.describe() + "): " + one.why;
    const bool overridden = std::find(set.overridden.begin(), set.overridden.end(), one.name) != set.overridden.end();
    (overridden ? from_file : built_in) = true;
  }
  const std::string build = "build " + std::to_string(set.build);
  if (from_file) {
    report.fix = "mend " + std::string(uncompiled.size() == 1 ? "that entry" : "those entries") + " of " +
                 set.override_file + ", or remove that file to use the built-in locators of " + build;
  }
  if (built_in) {
    report.fix += std::string(from_file ? "; " : "") + "the locators built into " + build +
                  " need a browser that compiles them: update Chrome";
  }
  return report;
}

}  // namespace tovikwap

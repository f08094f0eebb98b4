#pragma once

#include <string>
#include <vector>

#include "sending/locators.h"
#include "webdriver/session.h"

namespace tovikwap {

// A locator whose expression the browser cannot compile.
struct UncompiledLocator {
  std::string name;
  webdriver::Locator locator;
  std::string why;  // the browser's own words
};

// The script that compiles locators in the page: ([[name, "xpath" or "css",
// expression], ...]) -> [[name, why], ...] for those that do not compile.
extern const char* const kCompileLocatorsScript;

// Compiles every locator of the set in the page the session shows, in one
// script, and answers those the browser refuses (none when all compile). An
// XPath is evaluated with the document as its context, so that a relative
// expression (one meant for an element) compiles as well. A failure when
// the script cannot run.
Result<std::vector<UncompiledLocator>> uncompiled_locators(webdriver::Session& session, const Locators& locators);

// What is wrong: the names, the expressions and the browser's words; and
// the fix, by where they come from (a locators.json beside the program, or
// the program's own table).
struct UncompiledReport {
  std::string what;
  std::string fix;
};
UncompiledReport describe_uncompiled(const std::vector<UncompiledLocator>& uncompiled, const LocatorSet& set);

}  // namespace tovikwap

#pragma once

#include <string>
#include <vector>

#include "session/session.h"

namespace tovikwap {

// One requirement of a job, as the check found it.
struct Requirement {
  bool met;
  std::string name;    // "browser process", "debugging port", ...
  std::string state;   // what was found
  std::string fix;     // what to do; empty when met
};

// Looks at everything a job needs, in the order a job needs it, without
// sending, running the login script, downloading or writing errors.log. While
// no job uses the browser it attaches a session, through a ChromeDriver at
// hand, to see what the web client's tab shows, without navigating it.
std::vector<Requirement> check_requirements(Runner& runner);

// The "check" word: prints one line per requirement, "ok   <name>: <state>"
// or "FAIL <name>: <state>. Fix: <fix>", and answers whether all are met.
bool check(Runner& runner);

}  // namespace tovikwap

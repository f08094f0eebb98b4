#pragma once

#include <string>
#include <vector>

#include "run/runner.h"

namespace tovikwap {

// One requirement of a job, as the check found it.
struct Requirement {
  enum class Verdict {
    met,
    // In use by a running job: a state to wait out, not a fault.
    busy,
    unmet,
  };
  Verdict verdict;
  std::string name;    // "browser process", "debugging port", ...
  std::string state;   // what was found
  std::string fix;     // what to do; empty unless unmet
};

// Looks at everything a job needs, in the order a job needs it, without
// sending, running the login script, downloading or writing errors.log. While
// no job uses the browser it attaches a session, through a ChromeDriver at
// hand, to see what the web client's tab shows, without navigating it.
std::vector<Requirement> check_requirements(Runner& runner);

// The "check" word: prints one line per requirement, "ok   <name>: <state>",
// "busy <name>: <state>" (a running job uses it) or "FAIL <name>: <state>.
// Fix: <fix>", and answers whether none is unmet.
bool check(Runner& runner);

}  // namespace tovikwap

#pragma once

#include <algorithm>
#include <chrono>

#include "platform/clock.h"

namespace tovikwap {

// Looks every `every` until `done` holds, for at most `limit` (a limit of 0
// is one look); whether it held. The polling loop of the program's bounded
// waits, on the injectable clock, so that a test's virtual time runs them.
// Two waits keep loops of their own on the same clock: the job line's, which
// has no bound (it lasts while the job ahead moves on) and sleeps to the
// moment the line settles, and the console queue's drain, whose bound starts
// again whenever the reader takes output.
template <typename Done>
bool holds_within(platform::Clock& clock, std::chrono::milliseconds limit, std::chrono::milliseconds every,
                  Done done) {
  const auto deadline = clock.now() + limit;
  for (;;) {
    if (done()) return true;
    const auto now = clock.now();
    if (now >= deadline) return false;
    clock.sleep_for(std::min(every, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
  }
}

}  // namespace tovikwap

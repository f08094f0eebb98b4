#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/clock.h"

namespace tovikwap {

// The polling loop of every wait of the program, on the injectable clock, so
// that a test's virtual time runs them. Calls `look` until it gives an
// answer (nullopt: not yet); between two looks the clock sleeps for the pause
// `look` leaves in its argument, which starts as `every` (a look shortens it
// to end on a bound, or lengthens it to sleep to a moment it knows).
template <typename Answer, typename Look>
Answer poll(platform::Clock& clock, std::chrono::milliseconds every, Look look) {
  for (;;) {
    std::chrono::milliseconds pause = every;
    if (std::optional<Answer> answer = look(pause)) return std::move(*answer);
    clock.sleep_for(pause);
  }
}

// Looks every `every` until `done` holds, for at most `limit` (a limit of 0
// is one look); whether it held. The form of the program's bounded waits.
template <typename Done>
bool holds_within(platform::Clock& clock, std::chrono::milliseconds limit, std::chrono::milliseconds every,
                  Done done) {
  const auto deadline = clock.now() + limit;
  return poll<bool>(clock, every, [&](std::chrono::milliseconds& pause) -> std::optional<bool> {
    if (done()) return true;
    const auto now = clock.now();
    if (now >= deadline) return false;
    pause = std::min(pause, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    return std::nullopt;
  });
}

}  // namespace tovikwap

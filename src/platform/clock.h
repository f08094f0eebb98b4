#pragma once

#include <chrono>

namespace tovikwap::platform {

// Wall-clock fields of the local time, as the error log prints them.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;   // 0..23
  int minute = 0;
  int second = 0;
};

// Every wait and pause of the program goes through a Clock, so tests can run
// minute-long timeouts on a virtual clock.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
  virtual LocalTime local_time() = 0;
};

Clock& system_clock();

}  // namespace tovikwap::platform

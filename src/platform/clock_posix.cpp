/*
 * Supplies the system clock on POSIX: steady time for deadlines, which changes to the wall clock
 * do not move, and local calendar time for printing.
 */
#include <ctime>
#include <thread>

#include "platform/clock.h"

namespace tovikwap::platform {
namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  LocalTime local_time() override {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace tovikwap::platform

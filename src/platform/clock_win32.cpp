/*
 * Supplies the system clock on Windows, with steady time for deadlines and local calendar time for
 * printing.
 */
#include "platform/clock.h"

#include "platform/win32_util.h"

namespace tovikwap::platform {
namespace {

class Win32Clock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }

  void sleep_for(std::chrono::milliseconds duration) override {
    auto left = duration.count();
    while (left > 0) {
      // Sleep takes a 32-bit count whose largest value means forever, so long waits go in pieces:
      // 5000000000 ms becomes two full steps and one of 705032706.
      const DWORD step = left > 0x7fffffff ? 0x7fffffffUL : static_cast<DWORD>(left);
      Sleep(step);
      left -= step;
    }
  }

  LocalTime local_time() override {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    LocalTime out;
    out.year = t.wYear;
    out.month = t.wMonth;
    out.day = t.wDay;
    out.hour = t.wHour;
    out.minute = t.wMinute;
    out.second = t.wSecond;
    return out;
  }
};

}  // namespace

Clock& system_clock() {
  static Win32Clock instance;
  return instance;
}

}  // namespace tovikwap::platform

// The console's queue: whoever prints never waits for the reader, and what
// was printed reaches the reader whole and in order, or is answered as left.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "fakes.h"
#include "platform/console.h"

namespace tovikwap::testing {
namespace {

using platform::Stream;

// The far end of our standard streams: takes a write only while its gate
// lets it, as a pipe whose reader has stopped.
class GatedReader final : public platform::StreamWriter {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int allowed = 0;  // writes the reader takes before it stops again
    std::vector<std::string> taken;
  };
  explicit GatedReader(Shared& shared) : shared_(shared) {}
  void line(Stream stream, std::string_view utf8) override { take(stream, std::string(utf8) + "\n"); }
  void bytes(Stream stream, std::string_view bytes) override { take(stream, std::string(bytes)); }

 private:
  void take(Stream stream, std::string text) {
    std::unique_lock<std::mutex> hold(shared_.mutex);
    shared_.changed.wait(hold, [&] { return shared_.allowed > 0; });
    --shared_.allowed;
    shared_.taken.push_back((stream == Stream::out ? "out " : "err ") + text);
    shared_.changed.notify_all();
  }
  Shared& shared_;
};

void allow(GatedReader::Shared& shared, int writes) {
  std::lock_guard<std::mutex> hold(shared.mutex);
  shared.allowed += writes;
  shared.changed.notify_all();
}

// Virtual time that passes at least a millisecond of real time a look, so
// that the writer's thread, which the virtual clock does not drive, moves on
// between two looks as it would between two looks 5 ms apart. With `every`,
// it lets the reader take one write every `every` of virtual time, and waits
// until it has: a slow reader that keeps reading.
class PacedClock final : public platform::Clock {
 public:
  PacedClock(GatedReader::Shared& shared, std::chrono::milliseconds every = std::chrono::hours(24))
      : shared_(shared), every_(every) {}
  TimePoint now() override { return clock_.now(); }
  void sleep_for(std::chrono::milliseconds duration) override {
    clock_.sleep_for(duration);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if ((since_ += duration) < every_) return;
    since_ = std::chrono::milliseconds(0);
    std::unique_lock<std::mutex> hold(shared_.mutex);
    const size_t before = shared_.taken.size();
    ++shared_.allowed;
    shared_.changed.notify_all();
    shared_.changed.wait_for(hold, std::chrono::seconds(5), [&] { return shared_.taken.size() > before; });
  }
  platform::LocalTime local_time() override { return clock_.local_time(); }
  std::chrono::milliseconds elapsed() const { return clock_.elapsed(); }

 private:
  FakeClock clock_;
  GatedReader::Shared& shared_;
  std::chrono::milliseconds every_;
  std::chrono::milliseconds since_{0};
};

TEST(QueuedConsole, PrintingNeverWaitsAndEverythingArrivesInOrder) {
  GatedReader::Shared shared;
  {
    const auto console = platform::make_queued_console(std::make_unique<GatedReader>(shared));
    // A reader that takes nothing: 300 lines and more, as many as a pipe
    // of 4 KB would stop, all printed without a wait.
    for (int i = 0; i < 300; ++i) {
      console->out_line("line " + std::to_string(i));
      if (i == 100) console->err_line("to standard error");
      if (i == 200) console->pass_on(Stream::out, "script output\n");
    }
    allow(shared, 302);
    EXPECT_EQ(console->hand_over(platform::system_clock(), std::chrono::minutes(10)), std::vector<std::string>{});
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    expected.push_back("out line " + std::to_string(i) + "\n");
    if (i == 100) expected.push_back("err to standard error\n");
    if (i == 200) expected.push_back("out script output\n");
  }
  EXPECT_EQ(shared.taken, expected);
}

// The process ends once its reader has taken nothing for the limit, and
// tells which lines of standard output never reached it; a reader that
// keeps taking, however slowly, gets everything.
TEST(QueuedConsole, HandsOverWhileTheReaderTakesAndAnswersWhatIsLeftOnceItStops) {
  using std::chrono::seconds;
  GatedReader::Shared shared;
  {
    PacedClock clock(shared);
    const auto console = platform::make_queued_console(std::make_unique<GatedReader>(shared));
    console->out_line("success");
    console->err_line("a note");
    console->out_line("error");
    allow(shared, 1);
    EXPECT_EQ(console->hand_over(clock, seconds(2)), std::vector<std::string>{"error"});
    EXPECT_GE(clock.elapsed(), seconds(2));
    allow(shared, 2);  // lets the writer end with the test
    EXPECT_EQ(console->hand_over(clock, seconds(2)), std::vector<std::string>{});
  }
  EXPECT_EQ(shared.taken, (std::vector<std::string>{"out success\n", "err a note\n", "out error\n"}));

  GatedReader::Shared slow_shared;
  PacedClock slow(slow_shared, std::chrono::milliseconds(1500));
  const auto console = platform::make_queued_console(std::make_unique<GatedReader>(slow_shared));
  for (int i = 0; i < 3; ++i) console->out_line("line");
  EXPECT_EQ(console->hand_over(slow, seconds(2)), std::vector<std::string>{});
  EXPECT_GE(slow.elapsed(), std::chrono::milliseconds(4500));
  EXPECT_EQ(slow_shared.taken.size(), 3u);
}

}  // namespace
}  // namespace tovikwap::testing

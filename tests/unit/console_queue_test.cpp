// The console's queue: whoever prints never waits for the reader, and what
// was printed reaches the reader whole and in order, or is answered as left.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "fakes.h"
#include "platform/console.h"
#include "reporting/console_queue.h"

namespace tovikwap::testing {
namespace {

using platform::Stream;

// The far end of our standard streams: takes a write only while its gate
// lets it, as a pipe whose reader has stopped. With `piece`, a write is
// taken that many bytes at a time, each piece through the gate.
class GatedReader final : public platform::StreamWriter {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int allowed = 0;  // writes the reader takes before it stops again
    std::vector<std::string> taken;
  };
  explicit GatedReader(Shared& shared, size_t piece = SIZE_MAX) : shared_(shared), piece_(piece) {}
  void line(Stream stream, std::string_view utf8, size_t skip, const Wrote& wrote) override {
    take(stream, std::string(utf8) + "\n", skip, wrote);
  }
  void bytes(Stream stream, std::string_view bytes, size_t skip, const Wrote& wrote) override {
    take(stream, std::string(bytes), skip, wrote);
  }

 private:
  void take(Stream stream, std::string text, size_t skip, const Wrote& wrote) {
    for (size_t at = skip; at < text.size(); at += piece_) {
      const std::string piece = text.substr(at, piece_);
      {
        std::unique_lock<std::mutex> hold(shared_.mutex);
        shared_.changed.wait(hold, [&] { return shared_.allowed > 0; });
        --shared_.allowed;
        shared_.taken.push_back((stream == Stream::out ? "out " : "err ") + piece);
        shared_.changed.notify_all();
      }
      wrote(piece.size());
    }
  }
  Shared& shared_;
  size_t piece_;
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
    const auto console = make_queued_console(std::make_unique<GatedReader>(shared));
    // A reader that takes nothing: 300 lines and more, as many as a pipe
    // of 4 KB would stop, all printed without a wait.
    for (int i = 0; i < 300; ++i) {
      console->out_line("line " + std::to_string(i));
      if (i == 100) console->err_line("to standard error");
      if (i == 200) console->pass_on(Stream::out, "script output\n");
    }
    allow(shared, 302);
    EXPECT_TRUE(console->drain(platform::system_clock(), std::chrono::minutes(10)));
    EXPECT_TRUE(console->untaken().empty());
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    expected.push_back("out line " + std::to_string(i) + "\n");
    if (i == 100) expected.push_back("err to standard error\n");
    if (i == 200) expected.push_back("out script output\n");
  }
  EXPECT_EQ(shared.taken, expected);
}

// A drain gives up once the reader has taken nothing for the pause, and
// what is left is told as it stands, down to the part of a line the reader
// took; a reader that keeps taking, however slowly, gets everything.
TEST(QueuedConsole, DrainsWhileTheReaderTakesAndTellsWhatIsLeftOnceItStops) {
  using std::chrono::seconds;
  using platform::PendingOutput;
  GatedReader::Shared shared;
  {
    PacedClock clock(shared);
    const auto console = make_queued_console(std::make_unique<GatedReader>(shared, 4));
    console->out_line("success");
    console->pass_on(Stream::err, "a note\n");
    console->out_line("error");
    allow(shared, 3);  // "succ", "ess\n", then the first piece of the note
    EXPECT_FALSE(console->drain(clock, seconds(2)));
    EXPECT_GE(clock.elapsed(), seconds(2));
    EXPECT_EQ(console->untaken(), (std::vector<PendingOutput>{{Stream::err, false, "a note\n", 4},
                                                               {Stream::out, true, "error", 0}}));
    allow(shared, 3);  // lets the writer end with the test
    EXPECT_TRUE(console->drain(clock, seconds(2)));
  }
  EXPECT_EQ(shared.taken,
            (std::vector<std::string>{"out succ", "out ess\n", "err a no", "err te\n", "out erro", "out r\n"}));

  GatedReader::Shared slow_shared;
  PacedClock slow(slow_shared, std::chrono::milliseconds(1500));
  const auto console = make_queued_console(std::make_unique<GatedReader>(slow_shared));
  for (int i = 0; i < 3; ++i) console->out_line("line");
  EXPECT_TRUE(console->drain(slow, seconds(2)));
  EXPECT_GE(slow.elapsed(), std::chrono::milliseconds(4500));
  EXPECT_EQ(slow_shared.taken.size(), 3u);
}

// What one run left untaken, resumed by another, goes on from where the
// reader stopped: nothing twice, nothing lost, in order before what the
// resuming run prints.
TEST(QueuedConsole, ResumedOutputGoesOnWhereTheReaderStopped) {
  GatedReader::Shared shared;
  const auto console = make_queued_console(std::make_unique<GatedReader>(shared, 4));
  console->resume({{Stream::out, true, "success", 4}, {Stream::err, false, "note\n", 0}});
  console->out_line("ok");
  allow(shared, 4);
  EXPECT_TRUE(console->drain(platform::system_clock(), std::chrono::minutes(1)));
  EXPECT_EQ(shared.taken, (std::vector<std::string>{"out ess\n", "err note", "err \n", "out ok\n"}));
}

// The form in which the keeper reads what it is given gives back the same
// parts, whatever bytes they hold; a form cut short is refused.
TEST(OutputKeeper, WhatIsHandedOverComesBackWhole) {
  using platform::PendingOutput;
  const std::vector<PendingOutput> output{{Stream::out, true, "success", 3},
                                          {Stream::err, false, std::string("a\0b\r\n\xff", 6), 0},
                                          {Stream::out, true, "", 0}};
  const std::string bytes = platform::encode_pending(output);
  const auto back = platform::decode_pending(bytes);
  ASSERT_TRUE(back) << back.status().message();
  EXPECT_EQ(*back, output);
  EXPECT_FALSE(platform::decode_pending(bytes.substr(0, bytes.size() - 2)));
  EXPECT_FALSE(platform::decode_pending("xl 0 1\na"));
}

}  // namespace
}  // namespace tovikwap::testing

#include "reporting/console_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "polling.h"

namespace tovikwap {
namespace {

using namespace std::chrono_literals;
using platform::Clock;
using platform::Console;
using platform::PendingOutput;
using platform::Stream;
using platform::StreamWriter;

// How often drain looks whether the writer is done.
constexpr auto kDrainLook = 5ms;

class QueuedConsole final : public Console {
 public:
  explicit QueuedConsole(std::unique_ptr<StreamWriter> writer)
      : writer_(std::move(writer)), thread_([this] { write_queue(); }) {}

  // Only a console whose writer is not stuck is ever destroyed (the
  // process's own lives as long as the process).
  ~QueuedConsole() override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  QueuedConsole(const QueuedConsole&) = delete;
  QueuedConsole& operator=(const QueuedConsole&) = delete;

  void out_line(std::string_view text) override { add({{Stream::out, true, std::string(text), 0}}); }
  void err_line(std::string_view text) override { add({{Stream::err, true, std::string(text), 0}}); }
  void pass_on(Stream stream, std::string_view bytes) override {
    if (!bytes.empty()) add({{stream, false, std::string(bytes), 0}});
  }
  void resume(std::vector<PendingOutput> output) override { add(std::move(output)); }

  bool drain(Clock& clock, std::chrono::milliseconds pause) override {
    std::uint64_t seen = taken();
    auto last_taken = clock.now();
    return poll<bool>(clock, kDrainLook, [&](std::chrono::milliseconds&) -> std::optional<bool> {
      if (drained()) return true;
      const std::uint64_t now_taken = taken();
      if (now_taken != seen) {
        seen = now_taken;
        last_taken = clock.now();
      } else if (clock.now() - last_taken >= pause) {
        return false;
      }
      return std::nullopt;
    });
  }

  std::vector<PendingOutput> untaken() override {
    std::lock_guard<std::mutex> hold(mutex_);
    return {queue_.begin(), queue_.end()};
  }

 private:
  void add(std::vector<PendingOutput> items) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      for (PendingOutput& item : items) queue_.push_back(std::move(item));
    }
    wake_.notify_one();
  }

  void write_queue() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      wake_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      // The item stays at the front while it is written, counting what of it
      // the reader took, so that what the reader never takes is still told
      // as untaken.
      const PendingOutput item = queue_.front();
      hold.unlock();
      const StreamWriter::Wrote wrote = [this](std::size_t units) {
        std::lock_guard<std::mutex> front(mutex_);
        queue_.front().written += units;
        ++taken_;
      };
      if (item.line) {
        writer_->line(item.stream, item.text, item.written, wrote);
      } else {
        writer_->bytes(item.stream, item.text, item.written, wrote);
      }
      hold.lock();
      queue_.pop_front();
      ++taken_;
    }
  }

  bool drained() {
    std::lock_guard<std::mutex> hold(mutex_);
    return queue_.empty();
  }

  std::uint64_t taken() {
    std::lock_guard<std::mutex> hold(mutex_);
    return taken_;
  }

  std::unique_ptr<StreamWriter> writer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<PendingOutput> queue_;
  // Grows with every piece the reader takes.
  std::uint64_t taken_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Console> make_queued_console(std::unique_ptr<StreamWriter> writer) {
  return std::make_unique<QueuedConsole>(std::move(writer));
}

}  // namespace tovikwap

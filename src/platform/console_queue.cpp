#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/console.h"

namespace tovikwap::platform {
namespace {

using namespace std::chrono_literals;

// How often hand_over looks whether the writer is done.
constexpr auto kHandOverLook = 5ms;

struct Item {
  Stream stream;
  bool line;  // a line of ours, else bytes passed on
  std::string text;
};

class QueuedConsole final : public Console {
 public:
  explicit QueuedConsole(std::unique_ptr<StreamWriter> writer)
      : writer_(std::move(writer)), thread_([this] { drain(); }) {}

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

  void out_line(std::string_view text) override { add({Stream::out, true, std::string(text)}); }
  void err_line(std::string_view text) override { add({Stream::err, true, std::string(text)}); }
  void pass_on(Stream stream, std::string_view bytes) override {
    if (!bytes.empty()) add({stream, false, std::string(bytes)});
  }

  std::vector<std::string> hand_over(Clock& clock, std::chrono::milliseconds stall_limit) override {
    std::uint64_t seen = written();
    auto last_taken = clock.now();
    while (!drained()) {
      const std::uint64_t now_written = written();
      if (now_written != seen) {
        seen = now_written;
        last_taken = clock.now();
      } else if (clock.now() - last_taken >= stall_limit) {
        return left_out();
      }
      clock.sleep_for(kHandOverLook);
    }
    return {};
  }

 private:
  void add(Item item) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      queue_.push_back(std::move(item));
    }
    wake_.notify_one();
  }

  void drain() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      wake_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      // The item stays at the front while it is written, so that one the
      // reader never takes is still told as left out.
      const Item& item = queue_.front();
      hold.unlock();
      if (item.line) {
        writer_->line(item.stream, item.text);
      } else {
        writer_->bytes(item.stream, item.text);
      }
      hold.lock();
      queue_.pop_front();
      ++written_;
    }
  }

  bool drained() {
    std::lock_guard<std::mutex> hold(mutex_);
    return queue_.empty();
  }

  std::uint64_t written() {
    std::lock_guard<std::mutex> hold(mutex_);
    return written_;
  }

  std::vector<std::string> left_out() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> lines;
    for (const Item& item : queue_) {
      if (item.stream == Stream::out && item.line) lines.push_back(item.text);
    }
    return lines;
  }

  std::unique_ptr<StreamWriter> writer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  std::uint64_t written_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Console> make_queued_console(std::unique_ptr<StreamWriter> writer) {
  return std::make_unique<QueuedConsole>(std::move(writer));
}

}  // namespace tovikwap::platform

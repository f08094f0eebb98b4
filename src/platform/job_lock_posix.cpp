#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <utility>

#include "platform/job_lock.h"
#include "platform/posix_util.h"

// The lock is an abstract Unix socket name: a name in the kernel's table of
// sockets of the network namespace (the one in which 127.0.0.1:13373 is the
// browser's), not a file. Binding a socket to it takes the lock; a second
// bind fails with EADDRINUSE. No file system operation reaches the name, so
// no cleaner of /tmp or `rm` can remove it and let a second job in, and the
// kernel drops it with the socket when the holder ends, however it ends.
//
// The line is kept the same way. Each waiter binds NAME.waiting.PID; the
// holder binds NAME.holder.PID.PROGRESS and binds it anew as it moves on.
// Everybody reads them from /proc/net/unix, and a waiter's place is its
// process's start, from /proc/PID/stat.

namespace tovikwap::platform {
namespace {

// A socket bound to an abstract name, or the reason it could not be bound.
class AbstractName {
 public:
  AbstractName() = default;
  AbstractName(AbstractName&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  AbstractName& operator=(AbstractName&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  AbstractName(const AbstractName&) = delete;
  AbstractName& operator=(const AbstractName&) = delete;
  ~AbstractName() { close(); }

  // The name, bound; a Kind::busy failure when another socket has it.
  static Result<AbstractName> bind(const std::string& name) {
    AbstractName bound;
    bound.fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (bound.fd_ < 0) return posix_error("cannot make a socket for " + name, errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() + 1 > sizeof address.sun_path) return Status::failure("the name " + name + " is too long");
    // A leading NUL byte makes the name abstract: it lives in no folder.
    name.copy(address.sun_path + 1, name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(bound.fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      const int code = errno;
      if (code == EADDRINUSE) return Status::failure("another process has the name " + name, Status::Kind::busy);
      return posix_error("cannot bind the name " + name, code);
    }
    return bound;
  }

  bool bound() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// When a process started, in clock ticks since the system started: field 22
// of /proc/PID/stat, counted after the name in parentheses, which may hold
// spaces of its own.
std::optional<std::uint64_t> start_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  for (int number = 3; fields >> field; ++number) {
    if (number != 22) continue;
    std::uint64_t ticks = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return ticks;
  }
  return std::nullopt;
}

// How long ago a process started `started_ticks` after the system did:
// /proc counts in clock ticks since boot (CLOCK_BOOTTIME).
std::chrono::milliseconds age(std::uint64_t started_ticks) {
  timespec now{};
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (started_ticks == 0 || ticks_per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return {};
  const std::int64_t now_ms = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  const std::int64_t started_ms = static_cast<std::int64_t>(started_ticks) * 1000 / ticks_per_second;
  return std::chrono::milliseconds(std::max<std::int64_t>(0, now_ms - started_ms));
}

std::optional<std::uint64_t> number_in(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

class PosixJobLock final : public JobLock {
 public:
  explicit PosixJobLock(std::string name) : name_(std::move(name)), pid_(std::to_string(::getpid())) {}

  Waiter join() override {
    Waiter me{static_cast<std::uint64_t>(::getpid()), start_of("self").value_or(0)};
    me.joined_after = age(me.started);
    if (!held() && !waiting_.bound()) {
      // Without its name here the job waits all the same; it is only not
      // seen in line.
      auto bound = AbstractName::bind(name_ + ".waiting." + pid_);
      if (bound) waiting_ = std::move(*bound);
    }
    return me;
  }

  Result<LockView> look() override {
    std::ifstream in("/proc/net/unix");
    if (!in) return posix_error("cannot read /proc/net/unix", errno);
    const std::string lock = "@" + name_;
    const std::string holder = lock + ".holder.";
    const std::string waiting = lock + ".waiting.";
    LockView view;
    std::map<std::uint64_t, std::uint64_t> holders;  // pid: progress
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // Num RefCount Protocol Flags Type St Inode Path
      std::istringstream fields(line);
      std::string path;
      for (int column = 0; column < 8 && fields >> path; ++column) {
      }
      if (path.rfind(lock, 0) != 0) continue;
      if (path == lock) {
        if (!view.holder) view.holder = Holder{};
      } else if (path.rfind(holder, 0) == 0) {
        const std::string_view rest = std::string_view(path).substr(holder.size());
        const auto dot = rest.find('.');
        const auto pid = number_in(rest.substr(0, dot));
        const auto progress = dot == std::string_view::npos ? std::nullopt : number_in(rest.substr(dot + 1));
        if (pid && progress) holders[*pid] = std::max(holders[*pid], *progress);
      } else if (path.rfind(waiting, 0) == 0) {
        const std::string pid = path.substr(waiting.size());
        const auto number = number_in(pid);
        const auto started = start_of(pid);
        if (number && started) view.waiting.push_back({*number, *started});
      }
    }
    // A holder that has not told yet shows as pid 0; one that has, by its
    // newest name (the old one goes right after the new one is bound).
    if (view.holder && !holders.empty()) view.holder = Holder{holders.rbegin()->first, holders.rbegin()->second};
    return view;
  }

  Status try_take() override {
    if (held()) return {};
    auto bound = AbstractName::bind(name_);
    if (!bound) return bound.status();
    lock_ = std::move(*bound);
    waiting_.close();
    tell_progress();
    return {};
  }

  void progressed() override {
    if (!held()) return;
    ++progress_;
    tell_progress();
  }

  void release() override {
    holder_.close();
    lock_.close();
  }

 private:
  bool held() const { return lock_.bound(); }

  // The new name first, so that a waiter always sees one.
  void tell_progress() {
    auto bound = AbstractName::bind(name_ + ".holder." + pid_ + "." + std::to_string(progress_));
    if (bound) holder_ = std::move(*bound);
  }

  std::string name_;
  std::string pid_;
  AbstractName lock_;
  AbstractName waiting_;
  AbstractName holder_;
  std::uint64_t progress_ = 0;
};

}  // namespace

std::string job_lock_name(std::uint16_t port) {
  std::string name = "tovikwap-";
  name += std::to_string(port);
  return name;
}

std::unique_ptr<JobLock> make_job_lock(const std::string& name) { return std::make_unique<PosixJobLock>(name); }

}  // namespace tovikwap::platform

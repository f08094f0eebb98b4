// The Linux job lock and local-port checks against the real system.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/job_lock.h"
#include "platform/local_ports.h"

namespace tovikwap::platform {
namespace {

using namespace std::chrono_literals;

// "taken", "busy", or the failure with its reason.
std::string outcome(const Result<LockState>& attempt) {
  if (!attempt) return "failed: " + attempt.status().message();
  return *attempt == LockState::taken ? "taken" : "busy";
}

std::filesystem::path fresh_dir() {
  const auto dir = std::filesystem::temp_directory_path() / ("tovikwap-guard-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string fresh_file(const std::filesystem::path& dir, const std::string& name) {
  const auto path = dir / name;
  std::ofstream(path).put('\n');
  return path.string();
}

TEST(PosixJobLock, OneHolderAtATimeAndTheFileServesEveryUser) {
  const auto dir = fresh_dir();
  const std::string path = (dir / "job.lock").string();
  const mode_t old_mask = ::umask(077);
  auto first = make_job_lock(path);
  EXPECT_EQ(outcome(first->try_take()), "taken");
  ::umask(old_mask);
  EXPECT_EQ(outcome(first->try_take()), "taken");  // held, not taken twice
  // Every user locks it (read) and renews its times (write).
  const auto for_all = std::filesystem::perms::others_read | std::filesystem::perms::others_write;
  EXPECT_EQ(std::filesystem::status(path).permissions() & for_all, for_all);

  auto second = make_job_lock(path);
  EXPECT_EQ(outcome(second->try_take()), "busy");
  EXPECT_EQ(outcome(second->try_take()), "busy");
  first.reset();  // as when the holder ends
  EXPECT_EQ(outcome(second->try_take()), "taken");
  std::filesystem::remove_all(dir);
}

// A cleaner of /tmp may remove the file while a job holds it, and a new one
// may take its place. A waiter goes on waiting for the holder, and one that
// then locks the old file must not take that for the lock, or it and the
// new file's holder drive the browser at once.
TEST(PosixJobLock, AFileRemovedOrReplacedMeanwhileIsNoLock) {
  const auto dir = fresh_dir();
  const std::string path = (dir / "job.lock").string();
  auto holder = make_job_lock(path);
  ASSERT_EQ(outcome(holder->try_take()), "taken");
  auto waiter = make_job_lock(path);
  EXPECT_EQ(outcome(waiter->try_take()), "busy");
  std::filesystem::remove(path);
  std::filesystem::rename(fresh_file(dir, "new"), path);
  EXPECT_EQ(outcome(waiter->try_take()), "busy");  // the holder still has the browser
  holder.reset();
  auto newcomer = make_job_lock(path);
  ASSERT_EQ(outcome(newcomer->try_take()), "taken");
  EXPECT_EQ(outcome(waiter->try_take()), "busy");
  newcomer.reset();
  EXPECT_EQ(outcome(waiter->try_take()), "taken");
  std::filesystem::remove_all(dir);
}

// Cleaners judge a file by its times; a job renews them when it takes the
// lock and whenever it asks again while holding it.
TEST(PosixJobLock, HoldingKeepsTheFileYoung) {
  const auto dir = fresh_dir();
  const std::string path = (dir / "job.lock").string();
  const auto ten_days_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(240);
  auto age = [&] { return std::filesystem::file_time_type::clock::now() - std::filesystem::last_write_time(path); };
  fresh_file(dir, "job.lock");
  std::filesystem::last_write_time(path, ten_days_ago);
  auto lock = make_job_lock(path);
  ASSERT_EQ(outcome(lock->try_take()), "taken");
  EXPECT_LT(age(), std::chrono::minutes(1));
  std::filesystem::last_write_time(path, ten_days_ago);
  ASSERT_EQ(outcome(lock->try_take()), "taken");
  EXPECT_LT(age(), std::chrono::minutes(1));
  std::filesystem::remove_all(dir);
}

TEST(PosixJobLock, APlantedLinkOrFifoIsAnErrorNotAWaitOrAFollow) {
  const auto dir = fresh_dir();
  const auto target = dir / "target";
  std::filesystem::create_symlink(target, dir / "link.lock");
  ASSERT_EQ(::mkfifo((dir / "fifo.lock").c_str(), 0666), 0);
  for (const char* name : {"link.lock", "fifo.lock"}) {
    const auto attempt = make_job_lock((dir / name).string())->try_take();
    EXPECT_FALSE(attempt.ok()) << name;
    EXPECT_NE(attempt.status().message().find(name), std::string::npos) << attempt.status().message();
  }
  EXPECT_FALSE(std::filesystem::exists(target));
  std::filesystem::remove_all(dir);
}

TEST(ProcNetTcp, FindsTheListenersThatReach127001) {
  // 13373 is 343D; 127.0.0.1 reads 0100007F on this little-endian table.
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:343D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0 100 0 0 10 0\n"
      "   1: 00000000:343D 00000000:0000 0A 00000000:00000000 00:00000000 00000000     7        0 2 1 0 100 0 0 10 0\n"
      "   2: 0100007F:343D 0100007F:C350 01 00000000:00000000 00:00000000 00000000    11        0 3 1 0 20 4 30 10 -1\n"
      "   3: 0200007F:343D 00000000:0000 0A 00000000:00000000 00:00000000 00000000    12        0 4 1 0 100 0 0 10 0\n"
      "   4: 0100007F:343E 00000000:0000 0A 00000000:00000000 00:00000000 00000000    13        0 5 1 0 100 0 0 10 0\n";
  EXPECT_EQ(listening_uids(tcp, 13373), (std::vector<unsigned>{1000, 7}));
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000000000000:343D 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000    21        0 6 1 0 100 0 0 10 0\n"
      "   1: 0000000000000000FFFF00000100007F:343D 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000    22        0 7 1 0 100 0 0 10 0\n"
      "   2: 00000000000000000000000001000000:343D 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000    23        0 8 1 0 100 0 0 10 0\n";
  EXPECT_EQ(listening_uids(tcp6, 13373), (std::vector<unsigned>{21, 22}));
}

// A listening socket on a free port of 127.0.0.1; answers with `reply` to the
// first connection when one is given.
class Listener {
 public:
  explicit Listener(std::string reply = {}) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    if (!reply.empty()) {
      server_ = std::thread([this, reply] {
        const int client = ::accept(fd_, nullptr, nullptr);
        char request[512];
        (void)::recv(client, request, sizeof request, 0);
        (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
      });
    }
  }
  ~Listener() {
    if (server_.joinable()) server_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::thread server_;
};

TEST(PosixLocalPorts, TellsAnAnsweringASilentAndAClosedPortApartWithinTheLimit) {
  LocalPorts& ports = system_local_ports();
  std::uint16_t closed_port;
  {
    Listener gone;
    closed_port = gone.port();
  }
  Listener answering("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  Listener silent;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ports.http_get(answering.port(), "/json/version", 2s), PortAnswer::answers);
  EXPECT_EQ(ports.http_get(closed_port, "/json/version", 2s), PortAnswer::closed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(ports.http_get(silent.port(), "/json/version", 300ms), PortAnswer::silent);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(PosixLocalPorts, OwnListenerIsThisUsersAndNoListenerIsUnknown) {
  LocalPorts& ports = system_local_ports();
  std::uint16_t free_port;
  {
    Listener ours;
    EXPECT_EQ(ports.listener_owner(ours.port()), PortOwner::this_user);
    free_port = ours.port();
  }
  EXPECT_EQ(ports.listener_owner(free_port), PortOwner::unknown);
}

}  // namespace
}  // namespace tovikwap::platform

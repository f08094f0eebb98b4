#include "platform/x11_connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace tovikwap::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Session {
  Display* display = nullptr;
  unsigned char error = Success;
  bool broken = false;
};

thread_local Session session;
XErrorHandler previous_error_handler = nullptr;
XIOErrorHandler previous_io_error_handler = nullptr;

int note_error(Display* display, XErrorEvent* event) {
  if (session.display == display) {
    if (session.error == Success) session.error = event->error_code;
    return 0;
  }
  return previous_error_handler != nullptr ? previous_error_handler(display, event) : 0;
}

int note_broken(Display* display) {
  if (session.display == display) {
    session.broken = true;
    return 0;
  }
  return previous_io_error_handler != nullptr ? previous_io_error_handler(display) : 0;
}

// Xlib's default ends the process after an I/O error; ours returns.
void stay_alive(Display*, void*) {}

// Other Xlib users in the process keep their handlers for their displays.
void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    previous_error_handler = XSetErrorHandler(note_error);
    previous_io_error_handler = XSetIOErrorHandler(note_broken);
  });
}

int milliseconds_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
  pollfd entry{fd, events, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, milliseconds_left(deadline));
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (entry.revents & events) != 0;
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A non-blocking connect that gives up at the deadline.
bool connect_by(const Socket& socket, const sockaddr* address, socklen_t length, Clock::time_point deadline) {
  if (socket.fd() < 0) return false;
  if (::connect(socket.fd(), address, length) == 0) return true;
  if (errno != EINPROGRESS && errno != EAGAIN) return false;
  if (!wait_for(socket.fd(), POLLOUT, deadline)) return false;
  int failure = 0;
  socklen_t size = sizeof failure;
  return ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &failure, &size) == 0 && failure == 0;
}

// The opening of the X protocol without authorisation: any answer, a refusal
// included, shows a server that handles its connections.
bool answers_opening(const Socket& socket, Clock::time_point deadline) {
  static const unsigned char opening[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (::send(socket.fd(), opening, sizeof opening, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof opening)) {
    return false;
  }
  unsigned char status = 0;
  return wait_for(socket.fd(), POLLIN, deadline) && ::recv(socket.fd(), &status, 1, 0) == 1;
}

bool local_server_answers(const std::string& path, bool abstract, Clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  const Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  return connect_by(socket, reinterpret_cast<const sockaddr*>(&address), length, deadline) &&
         answers_opening(socket, deadline);
}

bool tcp_server_answers(const std::string& host, int display_number, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(6000 + display_number).c_str(), &hints, &found) != 0) return false;
  bool answers = false;
  for (const addrinfo* entry = found; entry != nullptr && !answers; entry = entry->ai_next) {
    const Socket socket(::socket(entry->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    answers = connect_by(socket, entry->ai_addr, entry->ai_addrlen, deadline) && answers_opening(socket, deadline);
  }
  ::freeaddrinfo(found);
  return answers;
}

struct DisplayName {
  std::string protocol;  // "unix", "tcp", "inet", "inet6" or empty
  std::string host;      // empty for this machine; a socket's path when it starts with '/'
  int number = 0;
};

// "[protocol/][host]:number[.screen]", as Xlib reads DISPLAY.
std::optional<DisplayName> parse_display(std::string name) {
  DisplayName parsed;
  if (!name.empty() && name[0] != '/') {
    if (const auto slash = name.find('/'); slash != std::string::npos && slash < name.rfind(':')) {
      parsed.protocol = name.substr(0, slash);
      name.erase(0, slash + 1);
    }
  }
  const auto colon = name.rfind(':');
  if (colon == std::string::npos || colon + 1 >= name.size()) return std::nullopt;
  parsed.host = name.substr(0, colon);
  if (parsed.host.ends_with(':')) return std::nullopt;  // DECnet
  if (parsed.host.size() > 2 && parsed.host.front() == '[' && parsed.host.back() == ']') {
    parsed.host = parsed.host.substr(1, parsed.host.size() - 2);
  }
  std::size_t end = colon + 1;
  while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
  if (end == colon + 1 || (end < name.size() && name[end] != '.') || end - colon > 6) return std::nullopt;
  parsed.number = std::atoi(name.c_str() + colon + 1);
  return parsed;
}

}  // namespace

bool x11_server_answers(const std::string& display_name, std::chrono::milliseconds limit) {
  const auto parsed = parse_display(display_name);
  if (!parsed) return false;
  const auto deadline = Clock::now() + limit;
  if (parsed->host.starts_with('/')) return local_server_answers(parsed->host, false, deadline);
  const bool local = parsed->host.empty() || parsed->host == "unix" || parsed->protocol == "unix";
  if (local) {
    // Xlib tries the abstract socket first, then the file, then TCP.
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(parsed->number);
    if (local_server_answers(path, true, deadline) || local_server_answers(path, false, deadline)) return true;
    if (parsed->protocol == "unix" || parsed->host == "unix") return false;
  }
  return tcp_server_answers(local ? "localhost" : parsed->host, parsed->number, deadline);
}

// One connection per call: opening it takes well under a millisecond, and
// nothing goes stale when the X server restarts between calls.
X11Connection::X11Connection(Limit reach, std::chrono::milliseconds limit) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return;
  const auto deadline = Clock::now() + limit;
  // Checked first because XOpenDisplay waits for the server's answer without
  // limit; a server stopped in the moment between the two is not caught.
  if (!x11_server_answers(name, limit)) return;
  install_handlers();
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return;
  XSetIOErrorExitHandler(display, stay_alive, nullptr);
  session = Session{display};
  if (reach == Limit::every_request) cut_at(deadline);
}

// Xlib waits for each answer without limit. Shutting the socket down ends
// that wait: Xlib sees the server gone, and the connection counts as broken.
void X11Connection::cut_at(std::chrono::steady_clock::time_point deadline) {
  const int fd = ConnectionNumber(session.display);
  watchdog_ = std::thread([this, fd, deadline] {
    std::unique_lock lock(mutex_);
    if (!closing_.wait_until(lock, deadline, [this] { return closed_; })) ::shutdown(fd, SHUT_RDWR);
  });
}

X11Connection::~X11Connection() {
  if (watchdog_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    closing_.notify_one();
    watchdog_.join();  // before the descriptor is closed and its number reused
  }
  if (session.display == nullptr) return;
  XCloseDisplay(session.display);
  session = Session{};
}

X11Connection::operator bool() const { return session.display != nullptr; }

Display* X11Connection::display() const { return session.display; }

bool X11Connection::broken() const { return session.broken; }

bool X11Connection::sync_ok() {
  XSync(session.display, False);
  return std::exchange(session.error, Success) == Success && !session.broken;
}

}  // namespace tovikwap::platform

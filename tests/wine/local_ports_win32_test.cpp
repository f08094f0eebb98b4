// The Win32 local-port checks against the system's own sockets.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "loopback_server.h"
#include "http/loopback_ports.h"

namespace tovikwap::platform {
namespace {

using namespace std::chrono_literals;

using test_support::LoopbackServer;
using test_support::answer_and_close;
using test_support::silence;

TEST(Win32LocalPorts, TellsAnAnsweringASilentAndAClosedPortApart) {
  http::LoopbackPorts ports(system_clock());
  std::uint16_t closed_port;
  {
    LoopbackServer gone(silence);
    closed_port = gone.port();
  }
  LoopbackServer answering(answer_and_close("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"));
  LoopbackServer silent(silence);
  const PortReply answered = ports.http_get(answering.port(), "/json/version", 3s);
  EXPECT_EQ(answered.answer, PortAnswer::answers);
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.body, "{}");
  EXPECT_EQ(ports.http_get(closed_port, "/json/version", 3s).answer, PortAnswer::closed);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ports.http_get(silent.port(), "/json/version", 300ms).answer, PortAnswer::silent);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(Win32LocalPorts, OwnListenerIsNeverAnotherUsers) {
  http::LoopbackPorts ports(system_clock());
  LoopbackServer ours(silence);
  const PortOwner owner = ports.listener_owner(ours.port());
  // Wine names no owning process (pid 0): unknown there; never another user's.
  EXPECT_NE(owner, PortOwner::other_user);
  RecordProperty("owner", owner == PortOwner::this_user ? "this_user" : "unknown");
}

}  // namespace
}  // namespace tovikwap::platform

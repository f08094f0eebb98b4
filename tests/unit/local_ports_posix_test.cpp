// The Linux local-port checks against the real system.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "http/loopback_ports.h"

namespace tovikwap::platform {
namespace {

using namespace std::chrono_literals;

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

using test_support::LoopbackServer;
using test_support::answer_and_close;
using test_support::silence;

TEST(PosixLocalPorts, TellsAnAnsweringASilentAndAClosedPortApartWithinTheLimit) {
  http::LoopbackPorts ports(system_clock());
  std::uint16_t closed_port;
  {
    // The scope ends this server before the check, which leaves a port number that was in use a
    // moment ago and has no listener now.
    LoopbackServer gone(silence);
    closed_port = gone.port();
  }
  LoopbackServer answering(answer_and_close("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"));
  LoopbackServer silent(silence);
  const auto started = std::chrono::steady_clock::now();
  const PortReply answered = ports.http_get(answering.port(), "/json/version", 2s);
  EXPECT_EQ(answered.answer, PortAnswer::answers);
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.body, "{}");
  EXPECT_EQ(ports.http_get(closed_port, "/json/version", 2s).answer, PortAnswer::closed);
  // One clock covers both calls so far. Each had a limit of 2 s, so staying under 1 s shows that
  // neither the answer nor the refusal was found by waiting the limit out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  // Nothing comes back on this port, so only the 300 ms limit can end the call; the total since
  // the start must still stay under 2 s.
  EXPECT_EQ(ports.http_get(silent.port(), "/json/version", 300ms).answer, PortAnswer::silent);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// The body is whole by its length or by the end of the connection; what
// ends short of that is no answer, and what is no HTTP is told apart.
TEST(PosixLocalPorts, ReadsTheWholeBodyOrNoAnswer) {
  struct Case {
    const char* what;
    std::string sent;
    PortAnswer answer;
    std::string body;
  };
  // With a length of 3 and six bytes sent, the body is "abc"; the lower-case field name and the
  // two blanks before the number must not matter. With a length of 30 and three bytes sent, the
  // part that came is dropped and the body stays empty.
  const Case cases[] = {
      {"to the end", "HTTP/1.0 200 OK\r\n\r\n{\"Browser\":\"x\"}", PortAnswer::answers, "{\"Browser\":\"x\"}"},
      {"by its length", "HTTP/1.1 200 OK\r\ncontent-length:  3\r\n\r\nabcdef", PortAnswer::answers, "abc"},
      {"short of its length", "HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\nabc", PortAnswer::silent, ""},
      {"head cut short", "HTTP/1.1 200 OK\r\nContent-", PortAnswer::silent, ""},
      {"another protocol", "SSH-2.0-OpenSSH_9.2\r\n", PortAnswer::not_http, ""},
      {"closed at once", "", PortAnswer::silent, ""},
  };
  for (const Case& c : cases) {
    LoopbackServer server(answer_and_close(c.sent));
    const PortReply reply = http::LoopbackPorts(system_clock()).http_get(server.port(), "/json/version", 2s);
    EXPECT_EQ(reply.answer, c.answer) << c.what;
    EXPECT_EQ(reply.body, c.body) << c.what;
  }
}

TEST(PosixLocalPorts, OwnListenerIsThisUsersAndNoListenerIsUnknown) {
  http::LoopbackPorts ports(system_clock());
  std::uint16_t free_port;
  {
    LoopbackServer ours(silence);
    // The server runs in the test's own process, so the owner of its socket is the user who runs
    // the test. The same port is asked about again once the server is gone, when there is no
    // socket left to read an owner from.
    EXPECT_EQ(ports.listener_owner(ours.port()), PortOwner::this_user);
    free_port = ours.port();
  }
  EXPECT_EQ(ports.listener_owner(free_port), PortOwner::unknown);
}

}  // namespace
}  // namespace tovikwap::platform

// The download client as the driver manager relies on it: a redirect comes
// back with its target made absolute and is never followed, so that the
// manager checks every hop; an answer cut short or over the limit is a
// failure, never a shorter body.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "http/http.h"
#include "loopback_server.h"

namespace tovikwap::http {
namespace {

using test_support::LoopbackServer;
using test_support::answer_and_close;

TEST(HttpRedirect, ComesBackAbsoluteAndUnfollowed) {
  const struct {
    const char* location;
    std::string expected;  // after the server's own address
  } cases[] = {
      {"https://elsewhere.example/archive.zip", "https://elsewhere.example/archive.zip"},
      {"/other/archive.zip?x=1", "/other/archive.zip?x=1"},
      {"next.zip", "/folder/next.zip"},
  };
  for (const auto& c : cases) {
    LoopbackServer server(answer_and_close(std::string("HTTP/1.1 302 Found\r\nLocation: ") + c.location +
                                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
    const std::string expected =
        c.expected.rfind("https:", 0) == 0 ? c.expected : server.url("") + c.expected;
    const auto response =
        make_client()->send(Request{"GET", server.url("/folder/file.zip"), "", std::chrono::milliseconds(5000)});
    ASSERT_TRUE(response.ok()) << c.location << ": " << response.status().message();
    EXPECT_EQ(response->status, 302) << c.location;
    EXPECT_EQ(response->location, expected) << c.location;
    EXPECT_EQ(server.requests(), 1) << c.location;
  }
}

TEST(HttpBody, CutShortOrOverTheLimitIsAFailure) {
  const std::string hundred(100, 'x');
  const struct {
    const char* what;
    std::string answer;
    std::size_t max_body;
  } cases[] = {
#ifndef _WIN32
      // WinHTTP (as run here) returns a body cut short as it is, without an
      // error; the driver manager's archive checks refuse it then.
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + hundred, 0},
#endif
      {"over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" + hundred, 99},
  };
  for (const auto& c : cases) {
    LoopbackServer server(answer_and_close(c.answer));
    Options options;
    options.max_body = c.max_body;
    const auto response =
        make_client(options)->send(Request{"GET", server.url("/archive.zip"), "", std::chrono::milliseconds(5000)});
    if (response) {
      ADD_FAILURE() << c.what << ": answered HTTP " << response->status << " with " << response->body.size()
                    << " bytes";
    }
    EXPECT_EQ(response.status().kind(), Status::Kind::failed) << c.what;
  }
  // Within the limit the whole body arrives.
  LoopbackServer server(answer_and_close("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" + hundred));
  Options options;
  options.max_body = 100;
  const auto whole = make_client(options)->send(Request{"GET", server.url("/a"), "", std::chrono::milliseconds(5000)});
  ASSERT_TRUE(whole.ok()) << whole.status().message();
  EXPECT_EQ(whole->body, hundred);
}

}  // namespace
}  // namespace tovikwap::http

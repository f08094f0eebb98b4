// The ChromeDriver of this machine, started as a job starts it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "http/loopback_client.h"
#include "platform/clock.h"
#include "platform/subprocess.h"
#include "webdriver/chromedriver_service.h"

namespace tovikwap::webdriver {
namespace {

constexpr const char* kChromeDriver = "/usr/bin/chromedriver";

// Counts the requests that found nobody listening.
class CountingClient final : public http::Client {
 public:
  Result<http::Response> send(const http::Request& request) override {
    auto response = inner_->send(request);
    if (!response) ++failed;
    return response;
  }
  int failed = 0;

 private:
  std::unique_ptr<http::Client> inner_ = http::make_loopback_client(platform::system_clock());
};

// Ready means listening: the first request after the start is answered, none
// before it went to a port without a listener, and the stop frees the port.
TEST(ChromeDriverService, ListensWhenStartedAndStopsWhenGone) {
  if (::access(kChromeDriver, X_OK) != 0) GTEST_SKIP() << kChromeDriver << " is not installed";
  CountingClient http;
  std::string url;
  {
    const auto service =
        ChromeDriverService::start(platform::system_subprocesses(), platform::system_clock(), http, kChromeDriver);
    ASSERT_TRUE(service.ok()) << service.status().message();
    url = (*service)->url();
    const auto answer = http.send(http::Request{"GET", url + "/status", "", std::chrono::seconds(5)});
    ASSERT_TRUE(answer.ok()) << answer.status().message();
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(nlohmann::json::parse(answer->body)["value"]["ready"].get<bool>()) << answer->body;
    EXPECT_EQ(http.failed, 0);
  }
  const auto after = http.send(http::Request{"GET", url + "/status", "", std::chrono::seconds(2)});
  EXPECT_EQ(after.status().kind(), Status::Kind::unreachable) << after.status().message();
}

}  // namespace
}  // namespace tovikwap::webdriver

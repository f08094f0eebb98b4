#pragma once

#include <memory>
#include <string>

#include "http/http.h"
#include "platform/clock.h"
#include "platform/subprocess.h"
#include "webdriver/remote.h"

namespace tovikwap::webdriver {

// A ChromeDriver process of ours on a port it picked itself. Stopped when
// this object goes away; sessions it served are left alone.
class ChromeDriverService {
 public:
  // Starts the executable and waits until it says that it listens, so that
  // no request goes to the port before; a failure when it does not.
  static Result<std::unique_ptr<ChromeDriverService>> start(platform::Subprocesses& subprocesses,
                                                            platform::Clock& clock, http::Client& http,
                                                            const std::string& executable, const Limits& limits = {});
  ~ChromeDriverService();
  ChromeDriverService(const ChromeDriverService&) = delete;
  ChromeDriverService& operator=(const ChromeDriverService&) = delete;

  const std::string& url() const { return url_; }
  bool running() { return process_->running(); }

 private:
  ChromeDriverService(http::Client& http, std::unique_ptr<platform::ChildProcess> process, std::string url)
      : http_(http), process_(std::move(process)), url_(std::move(url)) {}

  http::Client& http_;
  std::unique_ptr<platform::ChildProcess> process_;
  std::string url_;
};

}  // namespace tovikwap::webdriver

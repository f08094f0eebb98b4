#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "http/http.h"
#include "platform/clock.h"
#include "platform/subprocess.h"
#include "webdriver/session.h"

namespace tovikwap::webdriver {

// Time limits of the requests to ChromeDriver, so that a dead or hung
// ChromeDriver becomes a failure instead of a hung program.
struct Limits {
  std::chrono::milliseconds command{30000};
  // Above ChromeDriver's own page-load limit of 300 s, so its answer wins.
  std::chrono::milliseconds navigation{320000};
  // Above ChromeDriver's own 60 s of trying to reach the browser, so its reason
  // reaches the user.
  std::chrono::milliseconds new_session{90000};
  std::chrono::milliseconds driver_start{20000};
};

// Capabilities of a new session attached to a running browser.
struct SessionOptions {
  std::string page_load_strategy = "eager";
  std::vector<std::string> browser_args;
  std::string debugger_address;
};

// A W3C WebDriver session spoken to over HTTP.
class RemoteSession final : public Session {
 public:
  // Opens a new session; throws Error with ChromeDriver's message on failure.
  RemoteSession(http::Client& http, std::string driver_url, const SessionOptions& options,
                const Limits& limits = {});

  const std::string& id() const { return id_; }

  void navigate(const std::string& url) override;
  std::optional<Element> find_element(const Locator& locator) override;
  void click(const Element& element) override;
  void send_keys(const Element& element, const std::vector<std::string>& pieces) override;
  void shift_enter() override;
  bool is_displayed(const Element& element) override;
  bool is_enabled(const Element& element) override;

 private:
  std::string command(const std::string& method, const std::string& path, const std::string& body,
                      std::chrono::milliseconds limit);

  http::Client& http_;
  std::string driver_url_;
  Limits limits_;
  std::string id_;
};

}  // namespace tovikwap::webdriver

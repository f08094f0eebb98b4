#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "http/http.h"
#include "platform/clock.h"
#include "platform/subprocess.h"
#include "webdriver/session.h"

namespace tovikwap::webdriver {

// Time limits of the requests to ChromeDriver, so that a dead or hung
// ChromeDriver becomes a failure instead of a hung program.
struct Limits {
  std::chrono::milliseconds command{30000};
  // Typing takes the browser about 13 ms a character: a typing request gets
  // this much more per character on top of `command`.
  std::chrono::milliseconds per_typed_character{50};
  // A little above the page-load limit the sessions are opened with, so
  // ChromeDriver's answer wins.
  std::chrono::milliseconds navigation{70000};
  // Above ChromeDriver's own 60 s of trying to reach the browser, so its reason
  // reaches the user.
  std::chrono::milliseconds new_session{90000};
  std::chrono::milliseconds driver_start{20000};
};

// A W3C WebDriver session spoken to over HTTP.
class RemoteSession final : public Session {
 public:
  // Opens a new session; a failure carries ChromeDriver's message. The clock
  // tells a request that ran out its time limit from one that failed early.
  static Result<std::unique_ptr<RemoteSession>> open(http::Client& http, std::string driver_url,
                                                     const SessionOptions& options, const Limits& limits,
                                                     platform::Clock& clock);

  const std::string& id() const { return id_; }

  Status navigate(const std::string& url) override;
  Result<Element> find_element(const Locator& locator) override;
  Status click(const Element& element) override;
  Status send_keys(const Element& element, const std::string& text) override;
  Status shift_enter() override;
  Result<bool> is_displayed(const Element& element) override;
  Result<bool> is_enabled(const Element& element) override;
  Result<std::vector<std::string>> window_handles() override;
  Status switch_to_window(const std::string& handle) override;
  Result<nlohmann::json> execute_script(const std::string& script, const nlohmann::json& args) override;

 private:
  RemoteSession(http::Client& http, std::string driver_url, const Limits& limits, platform::Clock& clock,
                std::string id);

  // The answer's JSON value, or the failure ChromeDriver reported, of its
  // kind; "no such element" is Kind::absent `for_a_find`. A null body sends
  // none.
  Result<nlohmann::json> request(const std::string& method, const std::string& path, const nlohmann::json& body,
                                 std::chrono::milliseconds limit, bool for_a_find);
  Result<nlohmann::json> command(const std::string& method, const std::string& path, const nlohmann::json& body,
                                 std::chrono::milliseconds limit);
  Result<bool> flag(const std::string& path);

  http::Client& http_;
  platform::Clock& clock_;
  std::string driver_url_;
  Limits limits_;
  std::string id_;
};

}  // namespace tovikwap::webdriver

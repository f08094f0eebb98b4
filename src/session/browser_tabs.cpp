/*
 * Fetches the browser's tab list from its debugging port and turns the JSON into pairs of id and
 * address. list() makes the request and hands the body of a 200 answer to parse_tab_list, which
 * needs no connection. A request that throws, another status and a body that is no list each come
 * back as a failed Result.
 */
#include "session/browser_tabs.h"

#include <nlohmann/json.hpp>

#include "session/session.h"

namespace tovikwap {
namespace {

class DevToolsTabs final : public BrowserTabs {
 public:
  explicit DevToolsTabs(http::Client& http) : http_(http) {}

  platform::Result<std::vector<BrowserTab>> list() override {
    http::Response response;
    try {
      response = http_.send({"GET", std::string("http://") + kDebuggerAddress + "/json/list", "", kBrowserAnswerLimit});
    } catch (const std::exception& e) {
      return platform::Status::failure(std::string("the browser's list of tabs cannot be read: ") + e.what());
    }
    if (response.status != 200) {
      return platform::Status::failure("the browser answered its list of tabs with HTTP " +
                                       std::to_string(response.status));
    }
    return parse_tab_list(response.body);
  }

 private:
  // Borrowed: the client must outlive this object.
  http::Client& http_;
};

}  // namespace

platform::Result<std::vector<BrowserTab>> parse_tab_list(const std::string& body) {
  // With exceptions off, malformed JSON gives a discarded value, which fails the array test below.
  const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!json.is_array()) return platform::Status::failure("the browser's list of tabs is not a JSON list");
  std::vector<BrowserTab> tabs;
  for (const auto& target : json) {
    if (!target.is_object() || target.value("type", "") != "page") continue;
    const auto id = target.find("id");
    const auto url = target.find("url");
    // A page lacking a string id or url is skipped, and the rest of the list still counts.
    if (id == target.end() || !id->is_string() || url == target.end() || !url->is_string()) continue;
    tabs.push_back({id->get<std::string>(), url->get<std::string>()});
  }
  return tabs;
}

// The closing slash ends the host name, so a longer host with the same beginning does not match.
bool shows_web_client(const std::string& url) { return url.rfind("https://web.whatsapp.com/", 0) == 0; }

std::unique_ptr<BrowserTabs> make_browser_tabs(http::Client& http) { return std::make_unique<DevToolsTabs>(http); }

}  // namespace tovikwap

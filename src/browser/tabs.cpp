#include "browser/tabs.h"

#include <nlohmann/json.hpp>

#include "browser/endpoint.h"

namespace tovikwap::browser {

platform::Result<std::vector<Tab>> parse_tab_list(const std::string& body) {
  const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!json.is_array()) return platform::Status::failure("the browser's list of tabs is not a JSON list");
  std::vector<Tab> tabs;
  for (const auto& target : json) {
    if (!target.is_object() || target.value("type", "") != "page") continue;
    const auto id = target.find("id");
    const auto url = target.find("url");
    if (id == target.end() || !id->is_string() || url == target.end() || !url->is_string()) continue;
    tabs.push_back({id->get<std::string>(), url->get<std::string>()});
  }
  return tabs;
}

bool shows_web_client(const std::string& url) { return url.rfind(kWebClientAddress, 0) == 0; }

platform::Result<std::vector<Tab>> read_tabs(platform::LocalPorts& ports) {
  const platform::PortReply reply = ports.http_get(kDebugPort, "/json/list", kAnswerLimit);
  if (reply.answer != platform::PortAnswer::answers) {
    return platform::Status::failure(std::string("the browser's list of tabs cannot be read: ") +
                                     (reply.answer == platform::PortAnswer::closed ? "nothing listens on "
                                                                                   : "no answer from ") +
                                     kDebuggerAddress);
  }
  if (reply.status != 200) {
    return platform::Status::failure("the browser answered its list of tabs with HTTP " + std::to_string(reply.status));
  }
  return parse_tab_list(reply.body);
}

}  // namespace tovikwap::browser

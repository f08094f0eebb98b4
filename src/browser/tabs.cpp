/*
 * Lists, opens and closes the browser's tabs through plain HTTP requests to its debugging port.
 * Each request goes through one shared check that lets a body through only for an HTTP 200 and
 * otherwise gives a failure naming what was asked. The list and the new tab are then parsed from
 * that body as JSON, without exceptions.
 */
#include "browser/tabs.h"

#include <nlohmann/json.hpp>

#include "browser/endpoint.h"

namespace tovikwap::browser {

Result<std::vector<Tab>> parse_tab_list(const std::string& body) {
  const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  // A body that is not JSON parses to a discarded value, which is no array either, so this one
  // test covers both.
  if (!json.is_array()) return Status::failure("the browser's list of tabs is not a JSON list");
  std::vector<Tab> tabs;
  for (const auto& target : json) {
    if (!target.is_object() || target.value("type", "") != "page") continue;
    const auto id = target.find("id");
    const auto url = target.find("url");
    // A page without a string id and url is skipped, not a failure: the other tabs are still
    // returned.
    if (id == target.end() || !id->is_string() || url == target.end() || !url->is_string()) continue;
    tabs.push_back({id->get<std::string>(), url->get<std::string>()});
  }
  return tabs;
}

// Searching backwards from position 0 can match only at the start. The address ends in a slash, so
// a longer host name that merely begins the same way does not match.
bool shows_web_client(const std::string& url) { return url.rfind(kWebClientAddress, 0) == 0; }

namespace {

// The answer's body when the browser gave one with HTTP 200; else why not,
// for `what` ("its list of tabs").
Result<std::string> answered(const platform::PortReply& reply, const std::string& what) {
  if (reply.answer != platform::PortAnswer::answers) {
    return Status::failure("the browser's " + what + ": " +
                           (reply.answer == platform::PortAnswer::closed ? "nothing listens on " : "no answer from ") +
                           kDebuggerAddress);
  }
  if (reply.status != 200) {
    return Status::failure("the browser answered " + what + " with HTTP " + std::to_string(reply.status));
  }
  return reply.body;
}

}  // namespace

Result<std::vector<Tab>> read_tabs(platform::LocalPorts& ports) {
  const auto body = answered(ports.http_get(kDebugPort, "/json/list", kAnswerLimit), "list of tabs");
  if (!body) return body.status();
  return parse_tab_list(*body);
}

Result<Tab> open_tab(platform::LocalPorts& ports, const std::string& url) {
  // The address is appended as it stands, with no escaping done here.
  const auto body = answered(ports.http_put(kDebugPort, "/json/new?" + url, kAnswerLimit), "new tab");
  if (!body) return body.status();
  const auto tab = nlohmann::json::parse(*body, nullptr, /*allow_exceptions=*/false);
  if (!tab.is_object() || !tab.contains("id") || !tab["id"].is_string()) {
    return Status::failure("the browser named no new tab");
  }
  // The id is required, but an answer without a url falls back to the address that was asked for.
  return Tab{tab["id"].get<std::string>(), tab.value("url", url)};
}

Status close_tab(platform::LocalPorts& ports, const std::string& id) {
  const auto body = answered(ports.http_get(kDebugPort, "/json/close/" + id, kAnswerLimit), "closing a tab");
  // The body is not read: HTTP 200 alone counts as success.
  return body ? Status() : body.status();
}

}  // namespace tovikwap::browser

#include "webdriver/remote.h"

#include <nlohmann/json.hpp>

#include "webdriver/errors.h"

namespace tovikwap::webdriver {
namespace {

using nlohmann::json;

// The parsed body of a ChromeDriver answer, or the failure it reports.
struct Answer {
  json value;
  std::string error;    // W3C error code, empty on success
  std::string message;  // ChromeDriver's own description
};

Answer parse_answer(const http::Response& response, const std::string& what) {
  json body = json::parse(response.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("value")) {
    throw Error("ChromeDriver gave an unreadable answer to " + what + " (HTTP " + std::to_string(response.status) +
                "): " + response.body.substr(0, 200));
  }
  Answer answer;
  answer.value = std::move(body["value"]);
  if (response.status != 200 && answer.value.is_object() && answer.value.contains("error")) {
    answer.error = answer.value.value("error", "");
    answer.message = answer.value.value("message", answer.error);
  } else if (response.status != 200) {
    answer.error = "unknown error";
    answer.message = "ChromeDriver answered " + what + " with HTTP " + std::to_string(response.status);
  }
  return answer;
}

http::Response exchange(http::Client& http, const std::string& method, const std::string& url,
                        const std::string& body, std::chrono::milliseconds limit) {
  try {
    return http.send(http::Request{method, url, body, limit});
  } catch (const http::Error& e) {
    throw Error(std::string("ChromeDriver did not answer: ") + e.what());
  }
}

}  // namespace

json script_argument(const Element& element) { return json{{kElementKey, element.id}}; }

RemoteSession::RemoteSession(http::Client& http, std::string driver_url, const SessionOptions& options,
                             const Limits& limits, platform::Clock& clock)
    : http_(http), clock_(clock), driver_url_(std::move(driver_url)), limits_(limits) {
  json chrome_options = {{"args", options.browser_args}, {"debuggerAddress", options.debugger_address}};
  json capabilities = {{"browserName", "chrome"},
                       {"pageLoadStrategy", options.page_load_strategy},
                       {"timeouts", {{"pageLoad", options.page_load_timeout.count()}}},
                       {"goog:chromeOptions", chrome_options}};
  const json request = {{"capabilities", {{"alwaysMatch", capabilities}}}};
  const auto response = exchange(http_, "POST", driver_url_ + "/session", request.dump(), limits_.new_session);
  const Answer answer = parse_answer(response, "the new session");
  if (!answer.error.empty()) throw Error(answer.message);
  if (!answer.value.is_object() || !answer.value.contains("sessionId") || !answer.value["sessionId"].is_string()) {
    throw Error("ChromeDriver opened no session: " + response.body.substr(0, 200));
  }
  id_ = answer.value["sessionId"].get<std::string>();
}

std::optional<json> RemoteSession::request(const std::string& method, const std::string& path,
                                           const std::string& body, std::chrono::milliseconds limit,
                                           bool absence_is_an_answer) {
  const auto started = clock_.now();
  http::Response response;
  try {
    response = http_.send(http::Request{method, driver_url_ + "/session/" + id_ + path, body, limit});
  } catch (const http::Error& e) {
    // A failure that came only at the time limit is a ChromeDriver that hangs,
    // not one that is gone.
    if (clock_.now() - started >= limit - limit / 20) {
      throw UnresponsiveError("ChromeDriver did not answer within " + std::to_string(limit.count() / 1000) +
                              " seconds: " + e.what());
    }
    throw Error(std::string("ChromeDriver did not answer: ") + e.what());
  }
  Answer answer = parse_answer(response, method + " " + path);
  if (answer.error.empty()) return std::move(answer.value);
  if (answer.error == "no such element" && absence_is_an_answer) return std::nullopt;
  if (answer.error == "stale element reference") throw StaleElementError(answer.message);
  // ChromeDriver checks these before it dispatches anything to the page.
  if (answer.error == "no such element" || answer.error == "element click intercepted" ||
      answer.error == "element not interactable" || answer.error == "invalid element state") {
    throw NotPerformedError(answer.message);
  }
  if (answer.error == "no such window" || answer.message.find("tab crashed") != std::string::npos) {
    throw TabGoneError(answer.message);
  }
  if (answer.error == "invalid session id") throw SessionGoneError(answer.message);
  // We set no script or implicit waits: a "timeout" is the page not answering.
  if (answer.error == "timeout") throw UnresponsiveError("The page did not answer in time: " + answer.message);
  throw Error(answer.message);
}

json RemoteSession::command(const std::string& method, const std::string& path, const std::string& body,
                            std::chrono::milliseconds limit) {
  return *request(method, path, body, limit, false);
}

void RemoteSession::navigate(const std::string& url) {
  command("POST", "/url", json{{"url", url}}.dump(), limits_.navigation);
}

std::optional<Element> RemoteSession::find_element(const Locator& locator) {
  const json body = {{"using", locator.by == Locator::By::xpath ? "xpath" : "css selector"},
                     {"value", locator.expression}};
  const auto reference = request("POST", "/element", body.dump(), limits_.command, true);
  if (!reference) return std::nullopt;
  if (!reference->is_object() || !reference->contains(kElementKey) || !(*reference)[kElementKey].is_string()) {
    throw Error("ChromeDriver returned no element reference for " + locator.describe());
  }
  return Element{(*reference)[kElementKey].get<std::string>()};
}

void RemoteSession::click(const Element& element) {
  command("POST", "/element/" + element.id + "/click", "{}", limits_.command);
}

void RemoteSession::send_keys(const Element& element, const std::string& text) {
  long long characters = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  }
  command("POST", "/element/" + element.id + "/value", json{{"text", text}}.dump(),
          limits_.command + limits_.per_typed_character * characters);
}

void RemoteSession::shift_enter() {
  const std::string shift = "\xEE\x80\x88";  // U+E008
  const std::string enter = "\xEE\x80\x87";  // U+E007
  const json keys = json::array({{{"type", "keyDown"}, {"value", shift}},
                                 {{"type", "keyDown"}, {"value", enter}},
                                 {{"type", "keyUp"}, {"value", shift}},
                                 {{"type", "keyUp"}, {"value", enter}}});
  const json request = {{"actions", json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", keys}}})}};
  command("POST", "/actions", request.dump(), limits_.command);
}

bool RemoteSession::is_displayed(const Element& element) {
  const json shown = command("GET", "/element/" + element.id + "/displayed", "", limits_.command);
  return shown.is_boolean() && shown.get<bool>();
}

bool RemoteSession::is_enabled(const Element& element) {
  const json enabled = command("GET", "/element/" + element.id + "/enabled", "", limits_.command);
  return enabled.is_boolean() && enabled.get<bool>();
}

std::vector<std::string> RemoteSession::window_handles() {
  const json handles = command("GET", "/window/handles", "", limits_.command);
  std::vector<std::string> out;
  if (handles.is_array()) {
    for (const auto& handle : handles) {
      if (handle.is_string()) out.push_back(handle.get<std::string>());
    }
  }
  return out;
}

void RemoteSession::switch_to_window(const std::string& handle) {
  command("POST", "/window", json{{"handle", handle}}.dump(), limits_.command);
}

json RemoteSession::execute_script(const std::string& script, const json& args) {
  return command("POST", "/execute/sync", json{{"script", script}, {"args", args}}.dump(), limits_.command);
}

}  // namespace tovikwap::webdriver

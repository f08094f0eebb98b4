/*
 * Turns browser operations into HTTP requests to ChromeDriver, and its JSON answers into values or
 * failures whose kind tells the caller what went wrong. A session begins with open, which obtains
 * the id that the path of each later request carries. From then on the operations pass through
 * request, by way of command except for a find, which needs its own reading of "no such element".
 * The request body is written by body_text, the reply is split by parse_answer, and kind_of sorts
 * the errors that request has not already sorted itself.
 */
#include "webdriver/remote.h"

#include <nlohmann/json.hpp>

namespace tovikwap::webdriver {
namespace {

using nlohmann::json;

// The parsed body of a ChromeDriver answer, or the failure it reports.
struct Answer {
  // The result on success; on a reported failure, the object that carries the error code and
  // message.
  json value;
  std::string error;    // W3C error code, empty on success
  std::string message;  // ChromeDriver's own description
};

// Fails only when the body is no WebDriver answer at all. An error that ChromeDriver reports comes
// back as a successful Result with `error` filled, so callers have to check both. `what` only
// names the request in messages.
Result<Answer> parse_answer(const http::Response& response, const std::string& what) {
  // With false as the last argument a malformed body gives a discarded value instead of an
  // exception.
  json body = json::parse(response.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("value")) {
    return Status::failure("ChromeDriver gave an unreadable answer to " + what + " (HTTP " +
                           std::to_string(response.status) + "): " + response.body.substr(0, 200));
  }
  Answer answer;
  answer.value = std::move(body["value"]);
  // A member of the failure, when it is text.
  const auto text = [&answer](const char* key, const std::string& otherwise) {
    const auto member = answer.value.find(key);
    return member != answer.value.end() && member->is_string() ? member->get<std::string>() : otherwise;
  };
  // Only the HTTP status marks a failure: a page script may return an object with an "error"
  // member, and with status 200 that stays a result.
  if (response.status != 200 && answer.value.is_object() && answer.value.contains("error")) {
    answer.error = text("error", "unknown error");
    // Falls back on the code set just before, so the order of these two lines matters.
    answer.message = text("message", answer.error);
  } else if (response.status != 200) {
    // An empty `error` means success to the callers, so a failure without an error object needs a
    // code too: HTTP 500 with {"value": null} becomes "unknown error".
    answer.error = "unknown error";
    answer.message = "ChromeDriver answered " + what + " with HTTP " + std::to_string(response.status);
  }
  return answer;
}

// The kind of failure ChromeDriver reported.
Status::Kind kind_of(const Answer& answer) {
  if (answer.error == "stale element reference") return Status::Kind::stale;
  // ChromeDriver checks these before it dispatches anything to the page.
  if (answer.error == "no such element" || answer.error == "element click intercepted" ||
      answer.error == "element not interactable" || answer.error == "invalid element state") {
    // A find's "no such element" never gets here, as request turns it into Kind::absent first.
    return Status::Kind::not_performed;
  }
  // A crashed tab is recognised by the message text, whatever code came with it, unless one of the
  // codes tested above matched.
  if (answer.error == "no such window" || answer.message.find("tab crashed") != std::string::npos) {
    return Status::Kind::tab_gone;
  }
  if (answer.error == "invalid session id") return Status::Kind::browser_gone;
  return Status::Kind::failed;
}

// A request's body as JSON text; null is no body. Text that is not UTF-8
// has no JSON form: the JSON library's exception for it ends here.
Result<std::string> body_text(const json& body) {
  // Null differs from an empty object: null sends no text, while json::object() sends "{}".
  if (body.is_null()) return std::string();
  try {
    return body.dump();
  } catch (const json::type_error& e) {
    return Status::failure(e.what());
  }
}

}  // namespace

json script_argument(const Element& element) { return json{{kElementKey, element.id}}; }

Result<std::unique_ptr<RemoteSession>> RemoteSession::open(http::Client& http, std::string driver_url,
                                                           const SessionOptions& options, const Limits& limits,
                                                           platform::Clock& clock) {
  // debuggerAddress makes ChromeDriver attach to a browser that already runs instead of launching
  // one.
  json chrome_options = {{"args", options.browser_args}, {"debuggerAddress", options.debugger_address}};
  json capabilities = {{"browserName", "chrome"},
                       {"pageLoadStrategy", options.page_load_strategy},
                       {"timeouts", {{"pageLoad", options.page_load_timeout.count()}}},
                       {"goog:chromeOptions", chrome_options}};
  const auto request = body_text({{"capabilities", {{"alwaysMatch", capabilities}}}});
  if (!request) return request.status();
  // Sent directly, as request builds its path from a session id that does not exist yet.
  const auto response = http.send(http::Request{"POST", driver_url + "/session", *request, limits.new_session});
  if (!response) return Status::failure("ChromeDriver did not answer: " + response.status().message());
  const auto answer = parse_answer(*response, "the new session");
  if (!answer) return answer.status();
  if (!answer->error.empty()) return Status::failure(answer->message);
  // `answer` is const, and operator[] on a const JSON object must not be given a missing key, so
  // contains has to come first.
  if (!answer->value.is_object() || !answer->value.contains("sessionId") || !answer->value["sessionId"].is_string()) {
    return Status::failure("ChromeDriver opened no session: " + response->body.substr(0, 200));
  }
  return std::unique_ptr<RemoteSession>(
      new RemoteSession(http, std::move(driver_url), limits, clock, answer->value["sessionId"].get<std::string>()));
}

// The client and the clock are kept as references and must outlive the session; the limits are
// copied.
RemoteSession::RemoteSession(http::Client& http, std::string driver_url, const Limits& limits,
                             platform::Clock& clock, std::string id)
    : http_(http), clock_(clock), driver_url_(std::move(driver_url)), limits_(limits), id_(std::move(id)) {}

Result<json> RemoteSession::request(const std::string& method, const std::string& path, const json& body,
                                    std::chrono::milliseconds limit, bool for_a_find) {
  const auto text = body_text(body);
  if (!text) return text.status();
  // Taken before sending, so that the time elapsed covers the whole exchange.
  const auto started = clock_.now();
  const auto response = http_.send(http::Request{method, driver_url_ + "/session/" + id_ + path, *text, limit});
  if (!response) {
    // A failure that came only at the time limit is a ChromeDriver that hangs,
    // not one that is gone.
    if (clock_.now() - started >= limit - limit / 20) {
      // The last twentieth of the limit counts as reaching it: with 30000 ms, a failure from 28500
      // ms on is unresponsive, while a connection refused after 10 ms is a plain failure.
      return Status::failure("ChromeDriver did not answer within " + std::to_string(limit.count() / 1000) +
                                 " seconds: " + response.status().message(),
                             Status::Kind::unresponsive);
    }
    return Status::failure("ChromeDriver did not answer: " + response.status().message());
  }
  auto answer = parse_answer(*response, method + " " + path);
  if (!answer) return answer.status();
  if (answer->error.empty()) return std::move(answer->value);
  // Has to precede kind_of, which would call this not_performed; the polling in wait.cpp relies on
  // Kind::absent to keep looking.
  if (answer->error == "no such element" && for_a_find) return Status::failure(answer->message, Status::Kind::absent);
  // We set no script or implicit waits: a "timeout" is the page not answering.
  if (answer->error == "timeout") {
    return Status::failure("The page did not answer in time: " + answer->message, Status::Kind::unresponsive);
  }
  return Status::failure(answer->message, kind_of(*answer));
}

Result<json> RemoteSession::command(const std::string& method, const std::string& path, const json& body,
                                    std::chrono::milliseconds limit) {
  return request(method, path, body, limit, false);
}

Status RemoteSession::navigate(const std::string& url) {
  return command("POST", "/url", json{{"url", url}}, limits_.navigation).status();
}

Result<Element> RemoteSession::find_element(const Locator& locator) {
  const json body = {{"using", locator.by == Locator::By::xpath ? "xpath" : "css selector"},
                     {"value", locator.expression}};
  const auto reference = request("POST", "/element", body, limits_.command, true);
  if (!reference) return reference.status();
  const json& found = *reference;
  // An answer of another shape is a failure without Kind::absent, so a wait ends on it instead of
  // polling on.
  if (!found.is_object() || !found.contains(kElementKey) || !found[kElementKey].is_string()) {
    return Status::failure("ChromeDriver returned no element reference for " + locator.describe());
  }
  return Element{found[kElementKey].get<std::string>()};
}

Status RemoteSession::click(const Element& element) {
  // WebDriver expects a JSON object with a POST even when there is nothing to say, hence "{}" and
  // not null.
  return command("POST", "/element/" + element.id + "/click", json::object(), limits_.command).status();
}

Status RemoteSession::send_keys(const Element& element, const std::string& text) {
  // Counts UTF-8 characters, not bytes, by skipping continuation bytes (10xxxxxx): "é" is C3 A9
  // and counts once. With the default limits, 200 characters allow 30000 + 50 * 200 = 40000 ms.
  long long characters = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  }
  return command("POST", "/element/" + element.id + "/value", json{{"text", text}},
                 limits_.command + limits_.per_typed_character * characters)
      .status();
}

Status RemoteSession::shift_enter() {
  // WebDriver names special keys by private-use code points, written here as their UTF-8 bytes.
  const std::string shift = "\xEE\x80\x88";  // U+E008
  const std::string enter = "\xEE\x80\x87";  // U+E007
  // Enter goes down while Shift is still held, which is what makes it Shift+Enter; both are
  // released, so no key stays pressed for later input. json::array is spelled out because bare
  // braces leave the library to choose between array and object.
  const json keys = json::array({{{"type", "keyDown"}, {"value", shift}},
                                 {{"type", "keyDown"}, {"value", enter}},
                                 {{"type", "keyUp"}, {"value", shift}},
                                 {{"type", "keyUp"}, {"value", enter}}});
  const json request = {{"actions", json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", keys}}})}};
  return command("POST", "/actions", request, limits_.command).status();
}

Result<bool> RemoteSession::flag(const std::string& path) {
  const auto answer = command("GET", path, nullptr, limits_.command);
  if (!answer) return answer.status();
  // An answer that is not a boolean counts as false, not as a failure.
  return answer->is_boolean() && answer->get<bool>();
}

Result<bool> RemoteSession::is_displayed(const Element& element) {
  return flag("/element/" + element.id + "/displayed");
}

Result<bool> RemoteSession::is_enabled(const Element& element) { return flag("/element/" + element.id + "/enabled"); }

Result<std::vector<std::string>> RemoteSession::window_handles() {
  const auto handles = command("GET", "/window/handles", nullptr, limits_.command);
  if (!handles) return handles.status();
  std::vector<std::string> out;
  // An answer that is no array gives an empty list, and entries that are not text are skipped;
  // neither is a failure.
  if (handles->is_array()) {
    for (const auto& handle : *handles) {
      if (handle.is_string()) out.push_back(handle.get<std::string>());
    }
  }
  return out;
}

Status RemoteSession::switch_to_window(const std::string& handle) {
  return command("POST", "/window", json{{"handle", handle}}, limits_.command).status();
}

Result<json> RemoteSession::execute_script(const std::string& script, const json& args) {
  // The script has to finish within the ordinary command limit. Text in it or in `args` that is
  // not UTF-8 fails in body_text before anything is sent.
  return command("POST", "/execute/sync", json{{"script", script}, {"args", args}}, limits_.command);
}

}  // namespace tovikwap::webdriver

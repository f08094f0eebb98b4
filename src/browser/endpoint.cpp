/*
 * Asks the debugging port for its version once and turns the reply into one of four states, with
 * the evidence kept in `found`. The sentences for the user are then built from that state and
 * evidence alone, so no further request is made. A refusal joins the description and the fix, and
 * the fixes share one piece of advice on starting the browser.
 */
#include "browser/endpoint.h"

#include <nlohmann/json.hpp>

namespace tovikwap::browser {
namespace {

constexpr const char* kVersionPath = "/json/version";

// A browser's /json/version is a JSON object that names the browser.
Endpoint judge(const platform::PortReply& reply) {
  using State = Endpoint::State;
  // The three answers without an HTTP reply return here, so status and body are read below only
  // when there is one.
  switch (reply.answer) {
    case platform::PortAnswer::closed:
      return {State::closed, ""};
    case platform::PortAnswer::silent:
      return {State::silent, ""};
    case platform::PortAnswer::not_http:
      return {State::not_a_browser, "it does not speak HTTP"};
    case platform::PortAnswer::answers:
      break;
  }
  if (reply.status != 200) {
    return {State::not_a_browser, std::string(kVersionPath) + " answered HTTP " + std::to_string(reply.status)};
  }
  // Without exceptions a body that is not JSON comes back as a discarded value, which is tested
  // before anything is looked up in it.
  const auto answer = nlohmann::json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
  if (answer.is_discarded()) return {State::not_a_browser, std::string(kVersionPath) + " answered something that is not JSON"};
  // The order matters: the key is looked up only in an object, and read as a string only once it
  // is known to be one.
  if (!answer.is_object() || !answer.contains("Browser") || !answer["Browser"].is_string() ||
      answer["Browser"].get<std::string>().empty()) {
    return {State::not_a_browser, std::string(kVersionPath) + " names no browser"};
  }
  return {State::browser, answer["Browser"].get<std::string>()};
}

}  // namespace

Endpoint read_version(platform::LocalPorts& ports) { return judge(ports.http_get(kDebugPort, kVersionPath, kAnswerLimit)); }

std::string Endpoint::description() const {
  const std::string address(kDebuggerAddress);
  switch (state) {
    case State::browser:
      return address + " answers: " + found;
    case State::not_a_browser:
      return "what listens on " + address + " is no browser's debugging port (" + found + ")";
    case State::silent:
      return "something listens on " + address + " but gave no answer to " + kVersionPath + " within " +
             std::to_string(kAnswerLimit.count() / 1000) + " seconds";
    // The closed state leaves the switch for the return below it, which also gives the function a
    // value on every path.
    case State::closed:
      break;
  }
  return "nothing listens on " + address;
}

std::string Endpoint::fix() const {
  switch (state) {
    case State::browser:
      return "";
    case State::not_a_browser:
      return "free port " + std::to_string(kDebugPort) + " of the program that holds it, then " + start_browser_advice();
    case State::silent:
      return "wait until the browser answers again, or close it and " + start_browser_advice();
    case State::closed:
      break;
  }
  // DeveloperToolsAvailability leaves the port open: only the attach fails
  // (attach_failure in run/attach.h says so).
  return start_browser_advice() +
         "; a Chrome that runs and still does not listen is held back by the Chrome policy RemoteDebuggingAllowed "
         "(false): see chrome://policy, and ask whoever sets the policies";
}

// Only a lower-case ASCII first letter is raised: "nothing listens on ..." becomes "Nothing
// listens on ...", while a sentence that starts with the address keeps its digit. The description
// is never empty, so there is a first character to read.
std::string Endpoint::refusal() const {
  std::string sentence = description() + ". Fix: " + fix();
  if (sentence[0] >= 'a' && sentence[0] <= 'z') sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
  return sentence;
}

std::string start_browser_advice() {
  return std::string("run the login script ") + kLoginScript + ", which starts Chrome with --remote-debugging-port=" +
         std::to_string(kDebugPort) + " and the web client";
}

}  // namespace tovikwap::browser

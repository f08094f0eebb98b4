#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/local_ports.h"

// What the program needs of the browser, in one place: where its debugging
// port is, how its process is known, how it is brought up, and the one
// reading of its /json/version that tells whether a browser is there.
namespace tovikwap::browser {

inline constexpr std::uint16_t kDebugPort = 13373;
inline const std::string kDebuggerAddress = std::string("127.0.0.1:").append(std::to_string(kDebugPort));
// What the command line of the browser's process carries.
inline const std::string kPortMarker = std::string("port=").append(std::to_string(kDebugPort));
// Brings the browser up with the debugging port and the web client.
inline constexpr const char* kLoginScript = "TovikWap.cmd";
// The web client's address: the tab the program drives shows it, chats open
// below it, and the login script opens it.
inline constexpr const char* kWebClientAddress = "https://web.whatsapp.com/";
// An idle browser answers /json/version in milliseconds.
inline constexpr std::chrono::milliseconds kAnswerLimit{3000};

// What the debugging port said to /json/version.
struct Endpoint {
  enum class State {
    browser,        // a browser's debugging port
    not_a_browser,  // something else answers there
    silent,         // something listens but gave no whole answer in time
    closed,         // nothing listens
  };
  State state = State::closed;
  // The browser's product and version ("Chrome/143.0.7499.40") when it is
  // one; otherwise what came instead, or why nothing did.
  std::string found;

  bool is_browser() const { return state == State::browser; }
  // What was found, in the words of `check` and of the job's reports
  // ("127.0.0.1:13373 answers: Chrome/143...", "nothing listens on ...").
  std::string description() const;
  // What to do about it; empty for a browser.
  std::string fix() const;
  // Both as one sentence, for a job that cannot use the port.
  std::string refusal() const;
};

// The one request for /json/version, with kAnswerLimit.
Endpoint read_version(platform::LocalPorts& ports);

// How to bring the browser up, as the fixes of the reports say it.
std::string start_browser_advice();

}  // namespace tovikwap::browser

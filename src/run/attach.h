#pragma once

#include <memory>
#include <string>

#include "http/http.h"
#include "platform/platform.h"
#include "webdriver/session.h"

namespace tovikwap {

// A session attached to the running browser through the job's ChromeDriver;
// the session and the browser stay when this goes away.
class AttachedSession {
 public:
  virtual ~AttachedSession() = default;
  virtual webdriver::Session& session() = 0;
};

class SessionOpener {
 public:
  virtual ~SessionOpener() = default;
  // A failure with ChromeDriver's description when ChromeDriver or the
  // session cannot start.
  virtual Result<std::unique_ptr<AttachedSession>> open(const std::string& driver_path,
                                                        const webdriver::SessionOptions& options) = 0;
};

// Why a session could not be opened, from ChromeDriver's description of the
// failure, with the cause and the fix where its answer shows them. Chrome
// whose policies disallow the Developer Tools keeps its debugging port
// answering, but refuses every command ChromeDriver's attach sends
// ("unhandled inspector error: ... Not allowed").
struct AttachFailure {
  std::string why;
  std::string fix;  // empty where the answer shows no cause
  // "<why>. Fix: <fix>", or the answer as it came.
  std::string sentence() const { return fix.empty() ? why : why + ". Fix: " + fix; }
};
AttachFailure attach_failure(const std::string& chromedriver_says);

// Opens real sessions: starts ChromeDriver and attaches through it, speaking
// to it over `http`.
std::unique_ptr<SessionOpener> make_session_opener(platform::Platform platform, std::unique_ptr<http::Client> http);

}  // namespace tovikwap

#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "env.h"
#include "job.h"

namespace tovikwap {

inline constexpr const char* kPortMarker = "port=13373";
inline constexpr const char* kLoginScript = "TovikWap.cmd";
inline constexpr const char* kBrowserWindowTitle = "WhatsApp - Google Chrome";
inline constexpr const char* kDebuggerAddress = "127.0.0.1:13373";

// No window shows the web client.
class FocusError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Goes on when a process carries the debugging-port marker on its command
// line; otherwise hands over to the login script and stops the run.
Flow checkProcess(Env& env);

// Runs the login script, waits for it and stops the run.
Flow open_login_page(Env& env);

// The ChromeDriver path, asked of the driver manager once per process.
// Throws drivers::Error when provisioning fails; the cache then stays empty.
std::string check_for_driver_update(Env& env);

// The options every session is opened with, in the order they are set.
webdriver::SessionOptions session_options();

// The task runner: waits its turn for the browser (the machine-wide job lock,
// taken at the first call and held until the process ends), checks that the
// browser on the debugging port is this user's and answers, provisions the
// driver, attaches a new session and runs the send routine of the task with
// it. A call that cannot reach the browser reports why and gives each of its
// recipients "error".
Flow main(Env& env, const std::string& task, const PhoneArg& phone, const FileArg& filepath,
          const std::string& msg = "");

// Brings the browser window that shows the web client to the foreground.
// Throws FocusError when no such window exists.
void set_focus(Env& env);

// Opens real sessions: starts ChromeDriver and attaches through it.
std::unique_ptr<SessionOpener> make_session_opener(platform::Platform platform);

}  // namespace tovikwap

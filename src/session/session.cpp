#include "session/session.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "sending/send.h"

namespace tovikwap {

Flow checkProcess(Env& env) {
  const auto listing = env.platform.processes.command_lines();
  if (listing && listing->find(kPortMarker) != std::string::npos) return Flow::go_on;
  return open_login_page(env);
}

Flow open_login_page(Env& env) {
  const platform::Status launched = env.platform.launcher.run_and_wait(kLoginScript);
  if (!launched.ok()) {
    const std::string why = std::string("Could not start the login script ") + kLoginScript + ": " + launched.message();
    env.report.record("Error - " + why);
    env.report.line("Error! " + why);
  }
  return Flow::stop;
}

std::string check_for_driver_update(Env& env) {
  DriverCache& cache = env.driver_cache;
  if (!cache.is_driver_update_checked) {
    cache.driver_path = env.drivers.driver_path();
    cache.is_driver_update_checked = true;
  }
  return cache.driver_path;
}

webdriver::SessionOptions session_options() {
  webdriver::SessionOptions options;
  options.page_load_strategy = "eager";
  options.browser_args.push_back("--no-sandbox");
  options.browser_args.push_back("--disable-setuid-sandbox");
  options.debugger_address = kDebuggerAddress;
  return options;
}

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kDebugPort = 13373;
constexpr auto kLockPoll = 100ms;
// Longer than any one job should take; a job past it has hung.
constexpr auto kLockWaitLimit = 60min;
// An idle browser answers /json/version in milliseconds.
constexpr auto kBrowserAnswerLimit = 3s;

// Waits, silently, while another job has the browser. Answers why the lock
// cannot be had, if it cannot.
std::optional<std::string> take_job_lock(Env& env) {
  platform::Clock& clock = env.platform.clock;
  const auto until = clock.now() + kLockWaitLimit;
  for (;;) {
    const auto attempt = env.platform.job_lock.try_take();
    if (!attempt) {
      return "Cannot take the lock that gives one tovikwap job at a time the browser: " + attempt.status().message();
    }
    if (*attempt == platform::LockState::taken) return std::nullopt;
    if (clock.now() >= until) return std::string("Another tovikwap job has kept the browser for over an hour");
    clock.sleep_for(kLockPoll);
  }
}

// Answers why the browser on the debugging port cannot serve this call, if
// it cannot, before ChromeDriver would spend a minute finding out.
std::optional<std::string> browser_refusal(Env& env) {
  platform::LocalPorts& ports = env.platform.local_ports;
  if (ports.listener_owner(kDebugPort) == platform::PortOwner::other_user) {
    return std::string("The browser on ") + kDebuggerAddress +
           " belongs to another user of this machine; this job does not use it";
  }
  switch (ports.http_get(kDebugPort, "/json/version", kBrowserAnswerLimit)) {
    case platform::PortAnswer::answers:
      return std::nullopt;
    case platform::PortAnswer::closed:
      return std::string("No browser listens on ") + kDebuggerAddress;
    case platform::PortAnswer::silent:
      break;
  }
  return std::string("The browser on ") + kDebuggerAddress + " does not answer";
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

// How many recipients one call of the task runner covers, so that a call
// that cannot reach the browser still gives each of them an outcome.
size_t recipients_of(const std::string& task, const PhoneArg& phone, const FileArg& filepath) {
  if (task == "text") {
    const auto* numbers = std::get_if<std::vector<std::string>>(&phone);
    return numbers ? numbers->size() : 0;
  }
  if (task == "file_multiple") {
    const auto* map = std::get_if<RecipientMap>(&filepath);
    return map ? map->entries().size() : 0;
  }
  if (task == "file" || task == "mix" || task == "mix_combined") return 1;
  return 0;
}

Flow run_routine(Env& env, webdriver::Session& driver, const std::string& task, const PhoneArg& phone,
                 const FileArg& filepath, const std::string& msg) {
  const auto* number = std::get_if<std::string>(&phone);
  const auto* numbers = std::get_if<std::vector<std::string>>(&phone);
  const auto* paths = std::get_if<std::vector<std::string>>(&filepath);
  const auto* map = std::get_if<RecipientMap>(&filepath);
  if (task == "file" && number && paths) return send_file(env, driver, *number, *paths, msg);
  if (task == "text" && numbers && paths) {
    send_text_msg(env, driver, *numbers, *paths, msg);
  } else if (task == "mix" && number && paths) {
    send_mix(env, driver, *number, *paths, msg);
  } else if (task == "mix_combined" && number && paths) {
    send_mix_combined(env, driver, *number, *paths, msg);
  } else if (task == "file_multiple" && number && map) {
    send_file_multiple(env, driver, *number, *map, msg);
  }
  return Flow::go_on;
}

// The call's recipients each get "error" after the reason, and nothing is sent.
Flow fail_call(Env& env, const std::string& task, const PhoneArg& phone, const FileArg& filepath,
               const std::string& why) {
  env.report.record("Error - " + why);
  env.report.line("Error! " + why);
  for (size_t i = recipients_of(task, phone, filepath); i > 0; --i) env.report.line("error");
  return task == "file" ? Flow::stop : Flow::go_on;
}

}  // namespace

// The lock is taken at the first call and kept for the rest of the process.
Flow main(Env& env, const std::string& task, const PhoneArg& phone, const FileArg& filepath, const std::string& msg) {
  const std::string name = lower(task);
  std::optional<std::string> refusal;
  if (env.unresponsive_browser) {
    refusal = "The browser stopped answering earlier in this job: " + *env.unresponsive_browser;
  }
  if (!refusal) refusal = take_job_lock(env);
  if (!refusal) refusal = browser_refusal(env);
  std::unique_ptr<AttachedSession> attached;
  if (!refusal) {
    try {
      attached = env.sessions.open(check_for_driver_update(env), session_options());
    } catch (const std::exception& e) {
      refusal = e.what();
    }
  }
  if (refusal) return fail_call(env, name, phone, filepath, *refusal);
  return run_routine(env, attached->session(), name, phone, filepath, msg);
}

void set_focus(Env& env) {
  platform::Desktop& desktop = env.platform.desktop;
  const auto window = desktop.find_window(kBrowserWindowTitle);
  if (!window) throw FocusError(std::string("No window titled \"") + kBrowserWindowTitle + "\" is open");
  try {
    if (desktop.restore(*window)) desktop.activate(*window);
  } catch (const std::exception&) {
    // Focus is a courtesy to the page; the clicks go through WebDriver.
  }
}

}  // namespace tovikwap

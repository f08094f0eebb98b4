#include "session/session.h"

#include <chrono>
#include <optional>
#include <variant>
#include <vector>

#include "platform/text.h"
#include "sending/send.h"

namespace tovikwap {
namespace {

using namespace std::chrono_literals;

constexpr auto kLockPoll = 100ms;
// Longer than any one job should take; a job past it has hung.
constexpr auto kLockWaitLimit = 60min;

std::string unsent_recipients(const JobProgress& progress) {
  if (!progress.total) return "the recipients of this job";
  const std::string total = std::to_string(*progress.total);
  if (progress.handled == 0) return "the " + total + " recipient" + (*progress.total == 1 ? "" : "s") + " of this job";
  return "the last " + std::to_string(*progress.total - progress.handled) + " of the " + total +
         " recipients of this job";
}

}  // namespace

Flow checkProcess(Runner& runner, const JobProgress& progress) {
  Env& env = runner.env;
  const bool first = !runner.browser_checked;
  runner.browser_checked = true;
  if (first) {
    const auto listing = env.platform.processes.command_lines();
    if (listing && listing->find(kPortMarker) != std::string::npos) return Flow::go_on;
  }
  // A browser that hangs still listens: the task runner reports it for
  // each recipient rather than handing over to a script that cannot help.
  if (env.platform.local_ports.http_get(kDebugPort, "/json/version", kBrowserAnswerLimit) !=
      platform::PortAnswer::closed) {
    return Flow::go_on;
  }
  const std::string why = first ? std::string("The browser was not running (no process carries ") + kPortMarker +
                                      " and nothing listens on " + kDebuggerAddress + ")"
                                : std::string("The browser stopped running during this job (nothing listens on ") +
                                      kDebuggerAddress + " any more)";
  env.report.record("Error - " + why + ": starting the login script " + kLoginScript + "; nothing was sent to " +
                    unsent_recipients(progress));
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

std::string check_for_driver_update(Runner& runner) {
  DriverPathCache& cache = runner.driver_path_cache;
  if (!cache.is_driver_update_checked) {
    cache.driver_path = runner.drivers.driver_path();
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

// Waits, silently, while another job has the browser. Answers why the lock
// cannot be had, if it cannot.
std::optional<std::string> take_job_lock(Env& env) {
  const auto waited = platform::wait_for_lock(
      env.platform.clock, [&] { return env.platform.job_lock.try_take(); }, kLockPoll, kLockWaitLimit);
  if (!waited) {
    return "Cannot take the lock that gives one tovikwap job at a time the browser: " + waited.status().message();
  }
  if (*waited == platform::LockState::taken) return std::nullopt;
  return std::string("Another tovikwap job has kept the browser for over an hour");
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

using Numbers = std::vector<std::string>;
using Paths = std::vector<std::string>;

// A task of the runner: the shape of arguments it takes, how many recipients
// one call covers (so that a call that cannot reach the browser still gives
// each of them an outcome), its send routine, and how the run goes on after
// a call that could not reach the browser.
struct Task {
  const char* name;
  bool (*takes)(const PhoneArg& phone, const FileArg& filepath);
  size_t (*recipients)(const PhoneArg& phone, const FileArg& filepath);
  Flow (*routine)(Env& env, webdriver::Session& driver, const PhoneArg& phone, const FileArg& filepath,
                  const std::string& msg);
  Flow after_unreachable;
};

template <typename Phone, typename Files>
bool takes(const PhoneArg& phone, const FileArg& filepath) {
  return std::holds_alternative<Phone>(phone) && std::holds_alternative<Files>(filepath);
}

size_t one_recipient(const PhoneArg&, const FileArg&) { return 1; }

const Task kTasks[] = {
    {"text", takes<Numbers, Paths>,
     [](const PhoneArg& phone, const FileArg&) { return std::get<Numbers>(phone).size(); },
     [](Env& env, webdriver::Session& driver, const PhoneArg& phone, const FileArg& filepath, const std::string&) {
       send_text_msg(env, driver, std::get<Numbers>(phone), std::get<Paths>(filepath));
       return Flow::go_on;
     },
     Flow::go_on},
    {"file", takes<std::string, Paths>, one_recipient,
     [](Env& env, webdriver::Session& driver, const PhoneArg& phone, const FileArg& filepath, const std::string&) {
       return send_file(env, driver, std::get<std::string>(phone), std::get<Paths>(filepath));
     },
     Flow::stop},
    // The phone argument is the last number given; the map holds them all.
    {"file_multiple", takes<std::string, RecipientMap>,
     [](const PhoneArg&, const FileArg& filepath) { return std::get<RecipientMap>(filepath).entries().size(); },
     [](Env& env, webdriver::Session& driver, const PhoneArg&, const FileArg& filepath, const std::string&) {
       send_file_multiple(env, driver, std::get<RecipientMap>(filepath));
       return Flow::go_on;
     },
     Flow::go_on},
    {"mix", takes<std::string, Paths>, one_recipient,
     [](Env& env, webdriver::Session& driver, const PhoneArg& phone, const FileArg& filepath, const std::string& msg) {
       send_mix(env, driver, std::get<std::string>(phone), std::get<Paths>(filepath), msg);
       return Flow::go_on;
     },
     Flow::go_on},
    {"mix_combined", takes<std::string, Paths>, one_recipient,
     [](Env& env, webdriver::Session& driver, const PhoneArg& phone, const FileArg& filepath, const std::string& msg) {
       send_mix_combined(env, driver, std::get<std::string>(phone), std::get<Paths>(filepath), msg);
       return Flow::go_on;
     },
     Flow::go_on},
};

const Task* find_task(const std::string& name, const PhoneArg& phone, const FileArg& filepath) {
  for (const Task& task : kTasks) {
    if (name == task.name && task.takes(phone, filepath)) return &task;
  }
  return nullptr;
}

void report_refusal(Env& env, const std::string& why) {
  env.report.record("Error - " + why);
  env.report.line("Error! " + why);
}

// The call's recipients each get "error" after the reason, and nothing is sent.
Flow fail_call(Env& env, const Task& task, const PhoneArg& phone, const FileArg& filepath, const std::string& why) {
  report_refusal(env, why);
  for (size_t i = task.recipients(phone, filepath); i > 0; --i) env.report.line("error");
  return task.after_unreachable;
}

}  // namespace

// The lock is taken at the first call and kept for the rest of the process.
Flow main(Runner& runner, const std::string& task, const PhoneArg& phone, const FileArg& filepath,
          const std::string& msg) {
  Env& env = runner.env;
  // Resolved before the browser is touched, so a call the runner cannot serve
  // opens no session.
  const Task* chosen = find_task(platform::ascii_lower(task), phone, filepath);
  if (!chosen) {
    report_refusal(env, "There is no task \"" + task + "\" for these arguments: nothing was sent");
    return Flow::go_on;
  }
  std::optional<std::string> refusal;
  if (env.unresponsive_browser) {
    refusal = "The browser stopped answering earlier in this job: " + *env.unresponsive_browser;
  }
  if (!refusal) refusal = take_job_lock(env);
  if (!refusal) refusal = browser_refusal(env);
  std::unique_ptr<AttachedSession> attached;
  if (!refusal) {
    try {
      attached = runner.sessions.open(check_for_driver_update(runner), session_options());
    } catch (const std::exception& e) {
      refusal = e.what();
    }
  }
  if (refusal) return fail_call(env, *chosen, phone, filepath, *refusal);
  return chosen->routine(env, attached->session(), phone, filepath, msg);
}

}  // namespace tovikwap

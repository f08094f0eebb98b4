/*
 * Probes what a job depends on and reports each finding as met, or as unmet with advice.
 * check_requirements runs the probes in a fixed order and collects their results; check prints
 * them and reduces them to one answer. A failed probe does not stop the later ones, so one run
 * shows every problem found. The port is read once and that reading feeds two probes, while the
 * tab list comes through the HTTP client passed in.
 */
#include "session/check.h"

#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

#include "http/loopback_client.h"
#include "sending/focus.h"

namespace tovikwap {
namespace {

constexpr const char* kWebClientAddress = "https://web.whatsapp.com/";
// Built once during static initialization, before any probe runs, and shared by the probes whose
// remedy is to start the browser.
const std::string kStartBrowser = browser::start_browser_advice();
const std::string kPort = "port " + std::to_string(kDebugPort);

Requirement met(std::string name, std::string state) { return {true, std::move(name), std::move(state), ""}; }
Requirement unmet(std::string name, std::string state, std::string fix) {
  return {false, std::move(name), std::move(state), std::move(fix)};
}

// The JSON the browser answers at `path` of its debugging port, or why none
// came: no answer at all, or (`reached`) an answer that is no such JSON.
struct BrowserAnswer {
  // Set only on success; otherwise `problem` says why it is empty.
  std::optional<nlohmann::json> json;
  std::string problem;
  // Tells a port held by something unsuitable from one that gave no answer, because web_client_tab
  // advises differently for each.
  bool reached = false;
};

BrowserAnswer ask_browser(http::Client& browser, const std::string& path) {
  const std::string url = std::string("http://") + kDebuggerAddress + path;
  http::Response response;
  try {
    // An exception from the client means no usable response came, so it is the one outcome with
    // `reached` false. A 404, or a 200 whose body is not JSON, still counts as reached.
    response = browser.send({"GET", url, "", kBrowserAnswerLimit});
  } catch (const std::exception& e) {
    return {std::nullopt, e.what(), false};
  }
  if (response.status != 200) return {std::nullopt, path + " answered HTTP " + std::to_string(response.status), true};
  auto json = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return {std::nullopt, path + " answered something that is not JSON", true};
  return {std::move(json), "", true};
}

Requirement browser_process(Env& env) {
  const std::string name = "browser process";
  // A failed listing is kept apart from a listing without the marker. checkProcess treats both
  // alike and goes on to ask the port, which is why the advice for a failed listing points to the
  // next line.
  const auto listing = env.platform.processes.others_command_lines();
  if (!listing) {
    return unmet(name, "the process listing failed: " + listing.status().message(),
                 "jobs then rely on the debugging port alone; see the next line");
  }
  if (listing->find(kPortMarker) == std::string::npos) {
    return unmet(name, std::string("no process carries ") + kPortMarker + " on its command line", kStartBrowser);
  }
  return met(name, std::string("a process carries ") + kPortMarker + " on its command line");
}

// The same reading, and the same words, as a job's.
Requirement debugging_port(const browser::Endpoint& endpoint) {
  const std::string name = "debugging port";
  if (endpoint.is_browser()) return met(name, endpoint.description());
  return unmet(name, endpoint.description(), endpoint.fix());
}

// An owner the system cannot name is not a failure in itself: browser_refusal turns a job away
// only for `other_user`. `port_reached` then decides between a browser that jobs will use and a
// port where nothing listens.
Requirement browser_owner(Env& env, bool port_reached) {
  const std::string name = "browser owner";
  switch (env.platform.local_ports.listener_owner(kDebugPort)) {
    case platform::PortOwner::this_user:
      return met(name, "the process listening on " + kPort + " runs as this user");
    case platform::PortOwner::other_user:
      return unmet(name, "the process listening on " + kPort + " belongs to another user; jobs refuse it",
                   "close that user's browser, or run the jobs as that user: on a Remote Desktop host only one "
                   "Chrome per machine can have " + kPort + ", so one user's jobs use it");
    case platform::PortOwner::unknown:
      break;
  }
  if (port_reached) return met(name, "the system does not tell whose process listens on " + kPort + "; jobs use it");
  return unmet(name, "nothing listens on " + kPort, kStartBrowser);
}

// Asks for the plan alone, whereas a job calls driver_path() through check_for_driver_update. A
// driver still to be downloaded counts as met, since the first job fetches it; the requirement
// fails only when no plan can be made.
Requirement chromedriver(Runner& runner) {
  const std::string name = "ChromeDriver";
  const auto plan = runner.drivers.plan();
  if (!plan) {
    return unmet(name, plan.status().message(),
                 "start the browser first (its version decides the driver), or put a matching chromedriver on PATH");
  }
  const std::string browser = " (for Chrome " + plan->browser_version + ")";
  switch (plan->source) {
    case drivers::DriverSource::cache:
      return met(name, "from the driver cache: " + plan->path + browser);
    case drivers::DriverSource::path:
      return met(name, "from PATH: " + plan->path + browser);
    case drivers::DriverSource::download:
      break;
  }
  return met(name, "none at hand: the first job downloads it from Chrome for Testing into " + plan->path + browser);
}

Requirement web_client_tab(const BrowserAnswer& tabs) {
  const std::string name = "web client tab";
  if (!tabs.json) {
    // If something answered, the port must first be freed, as a browser started now could not
    // listen there. If nothing answered, starting the browser is enough.
    return unmet(name, std::string("the browser's tabs cannot be listed: ") + tabs.problem,
                 tabs.reached ? std::string("free port 13373 of whatever holds it, then ") + kStartBrowser
                              : kStartBrowser);
  }
  // JSON that is not an array ends like an empty list, with the advice to open the web client.
  if (tabs.json->is_array()) {
    for (const auto& tab : *tabs.json) {
      if (!tab.is_object() || tab.value("type", "") != "page") continue;
      const std::string url = tab.value("url", "");
      if (url.rfind(kWebClientAddress, 0) == 0) return met(name, "a tab shows " + url);
    }
  }
  return unmet(name, std::string("no tab of the browser shows ") + kWebClientAddress,
               std::string("open ") + kWebClientAddress + " in that browser and log in");
}

// The tests run from the widest cause to the narrowest: a session no user sees, then an
// unavailable desktop, then a missing window. Looking for the window first would blame the tab
// when the session is at fault.
Requirement browser_window(Env& env) {
  const std::string name = "browser window";
  // In the job's own words, which end such a job before it sends.
  if (const platform::Status seen = env.platform.desktop.interactive(); !seen.ok()) {
    return unmet(name, "jobs run where no user sees them (" + seen.message() + ")", kDesktopSessionFix);
  }
  if (const platform::Status desktop = env.platform.desktop.available(); !desktop.ok()) {
    return unmet(name, desktop.message(), "run the jobs in the session of the desktop where the browser's window is");
  }
  // The title follows the tab in front, so this can fail although web_client_tab has found the tab
  // in the background.
  if (!env.platform.desktop.find_window(kBrowserWindowTitle)) {
    return unmet(name, std::string("no window's title holds \"") + kBrowserWindowTitle + "\"",
                 "show the web client's tab in its Chrome window (the window takes the title of its tab)");
  }
  return met(name, std::string("a window's title holds \"") + kBrowserWindowTitle + "\"");
}

Requirement error_log(Env& env) {
  const std::string name = kErrorLogName;
  // Asks about the log's state without recording anything, so the check adds no entry of its own.
  if (const platform::Status log = env.report.log_open(); !log.ok()) {
    return unmet(name, "cannot be opened for appending in the working directory: " + log.message(),
                 "start the program in a folder where this user may write (not Program Files, which standard "
                 "users may not write to), or make errors.log writable");
  }
  return met(name, "open for appending in the working directory");
}

Requirement login_script(Env& env) {
  const std::string name = "login script";
  const auto found = env.platform.launcher.find(kLoginScript);
  if (!found) {
    return unmet(name, std::string(kLoginScript) + " " + found.status().message(),
                 std::string("put ") + kLoginScript + " beside the program or in a folder on PATH");
  }
  return met(name, *found);
}

// Looked at, never taken: a check must not come between the jobs in line.
Requirement job_lock(Env& env) {
  const std::string name = "job lock";
  const auto view = env.platform.job_lock.look();
  if (!view) {
    return unmet(name, "the lock cannot be looked at: " + view.status().message(), "no job can run until this is mended");
  }
  if (!view->holder) {
    // A free lock can still have jobs waiting, between one job's release and the next one's turn.
    // That counts as met, with the number of waiting jobs in the text.
    if (view->waiting.empty()) return met(name, "free (no tovikwap job has the browser)");
    return met(name, "free; " + std::to_string(view->waiting.size()) + " tovikwap job(s) about to take it in turn");
  }
  // A pid of 0 means the holder's process is not known, and the text leaves it out. With pid 4120
  // and two jobs waiting it reads "a tovikwap job (process 4120) has the browser now, and 2 more
  // wait(s) in line".
  const std::string who = view->holder->pid != 0 ? " (process " + std::to_string(view->holder->pid) + ")" : "";
  return unmet(name,
               "a tovikwap job" + who + " has the browser now, and " + std::to_string(view->waiting.size()) +
                   " more wait(s) in line; a new job would wait its turn",
               "wait until those jobs have ended");
}

}  // namespace

std::vector<Requirement> check_requirements(Runner& runner, http::Client& browser) {
  Env& env = runner.env;
  std::vector<Requirement> found;
  found.push_back(browser_process(env));
  // Read once for both the port and the owner line, so that the two cannot contradict each other
  // if the browser starts or stops in between.
  const browser::Endpoint endpoint = browser::read_version(env.platform.local_ports);
  found.push_back(debugging_port(endpoint));
  // Any state but closed counts as reached, including a listener that gives no proper browser
  // answer.
  found.push_back(browser_owner(env, endpoint.state != browser::Endpoint::State::closed));
  found.push_back(chromedriver(runner));
  found.push_back(web_client_tab(ask_browser(browser, "/json/list")));
  found.push_back(browser_window(env));
  found.push_back(error_log(env));
  found.push_back(login_script(env));
  found.push_back(job_lock(env));
  return found;
}

bool check(Runner& runner, http::Client& browser) {
  bool all_met = true;
  for (const Requirement& requirement : check_requirements(runner, browser)) {
    if (requirement.met) {
      runner.env.report.line("ok   " + requirement.name + ": " + requirement.state);
    } else {
      // The full stop after the state is added here, so the probes' texts end without one.
      runner.env.report.line("FAIL " + requirement.name + ": " + requirement.state + ". Fix: " + requirement.fix);
      // Cleared without leaving the loop, so the remaining requirements are still printed.
      all_met = false;
    }
  }
  return all_met;
}

// The temporary client lives until the end of the full expression, and so outlasts the whole check
// that borrows it.
bool check(Runner& runner) { return check(runner, *http::make_loopback_client()); }

}  // namespace tovikwap

#include "session/check.h"

#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

#include "http/loopback_client.h"
#include "sending/focus.h"
#include "session/browser_tabs.h"
#include "webdriver/errors.h"

namespace tovikwap {
namespace {

constexpr const char* kWebClientAddress = "https://web.whatsapp.com/";
const std::string kStartBrowser = std::string("run the login script ") + kLoginScript +
                                  ", which starts Chrome with --remote-debugging-port=13373 and the web client";

Requirement met(std::string name, std::string state) { return {true, std::move(name), std::move(state), ""}; }
Requirement unmet(std::string name, std::string state, std::string fix) {
  return {false, std::move(name), std::move(state), std::move(fix)};
}

// The JSON the browser answers at `path` of its debugging port, or why none
// came: no answer at all, or (`reached`) an answer that is no such JSON.
struct BrowserAnswer {
  std::optional<nlohmann::json> json;
  std::string problem;
  bool reached = false;
};

BrowserAnswer ask_browser(http::Client& browser, const std::string& path) {
  const std::string url = std::string("http://") + kDebuggerAddress + path;
  http::Response response;
  try {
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
  const auto listing = env.platform.processes.command_lines();
  if (!listing) {
    return unmet(name, "the process listing failed: " + listing.status().message(),
                 "jobs then rely on the debugging port alone; see the next line");
  }
  if (listing->find(kPortMarker) == std::string::npos) {
    return unmet(name, std::string("no process carries ") + kPortMarker + " on its command line", kStartBrowser);
  }
  return met(name, std::string("a process carries ") + kPortMarker + " on its command line");
}

Requirement debugging_port(const BrowserAnswer& version) {
  const std::string name = "debugging port";
  if (!version.reached) {
    return unmet(name, std::string("no answer from ") + kDebuggerAddress + "/json/version: " + version.problem,
                 kStartBrowser);
  }
  const bool names_browser = version.json && version.json->is_object() && version.json->contains("Browser") &&
                             (*version.json)["Browser"].is_string();
  if (!names_browser) {
    return unmet(name,
                 std::string("what listens on ") + kDebuggerAddress + " is no browser's debugging port (" +
                     (version.json ? "/json/version names no browser" : version.problem) + ")",
                 std::string("free port 13373 of whatever holds it, then ") + kStartBrowser);
  }
  const nlohmann::json& answer = *version.json;
  return met(name, std::string(kDebuggerAddress) + " answers: " + answer["Browser"].get<std::string>());
}

Requirement browser_owner(Env& env, bool port_reached) {
  const std::string name = "browser owner";
  switch (env.platform.local_ports.listener_owner(kDebugPort)) {
    case platform::PortOwner::this_user:
      return met(name, "the process listening on port 13373 runs as this user");
    case platform::PortOwner::other_user:
      return unmet(name, "the process listening on port 13373 belongs to another user; jobs refuse it",
                   "close that user's browser, or run the jobs as that user");
    case platform::PortOwner::unknown:
      break;
  }
  if (port_reached) return met(name, "the system does not tell whose process listens on port 13373; jobs use it");
  return unmet(name, "nothing listens on port 13373", kStartBrowser);
}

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

// The web client's tab (its id), or why there is none to look at.
Requirement web_client_tab(const BrowserAnswer& answer, std::optional<std::string>& tab_id) {
  const std::string name = "web client tab";
  if (!answer.json) {
    return unmet(name, std::string("the browser's tabs cannot be listed: ") + answer.problem,
                 answer.reached ? std::string("free port 13373 of whatever holds it, then ") + kStartBrowser
                                : kStartBrowser);
  }
  const auto tabs = parse_tab_list(answer.json->dump());
  if (tabs) {
    for (const BrowserTab& tab : *tabs) {
      if (!shows_web_client(tab.url)) continue;
      tab_id = tab.id;
      return met(name, "a tab shows " + tab.url);
    }
  }
  return unmet(name, std::string("no tab of the browser shows ") + kWebClientAddress,
               std::string("open ") + kWebClientAddress + " in that browser and log in");
}

Requirement locators(Env& env) {
  const std::string name = "locators";
  const LocatorSet& set = env.locator_set;
  const std::string build = "build " + std::to_string(set.build);
  if (!set.problem.ok()) {
    return unmet(name, std::string("the ") + kLocatorOverrideFile + " beside the program cannot be used: " +
                           set.problem.message() + "; jobs send nothing while it stands",
                 std::string("mend that entry, or remove the file to use the built-in locators of ") + build);
  }
  if (set.override_file.empty()) return met(name, "built into the program (" + build + ")");
  std::string names;
  for (const std::string& overridden : set.overridden) names += (names.empty() ? "" : ", ") + overridden;
  return met(name, set.override_file + " replaces " + (names.empty() ? "none" : names) + "; the rest are built into " +
                       "the program (" + build + ")");
}

// What the web client's tab shows, looked at through a session of its own
// without navigating the tab. Only while no job uses the browser, and only
// with a ChromeDriver already at hand.
Requirement web_client_page(Runner& runner, const std::optional<std::string>& tab_id) {
  const std::string name = "web client page";
  Env& env = runner.env;
  if (!tab_id) return unmet(name, "not looked at: no web client tab", "mend the lines above first");
  const auto lock = env.platform.job_lock.try_take();
  if (!lock || *lock == platform::LockState::busy) {
    return unmet(name, "not looked at: a tovikwap job is using the browser, or the job lock cannot be had",
                 "look again when no job runs");
  }
  const auto plan = runner.drivers.plan();
  if (!plan) return unmet(name, "not looked at: no ChromeDriver to look with", "mend the ChromeDriver line first");
  if (plan->source == drivers::DriverSource::download) {
    return met(name, "not looked at: no ChromeDriver is at hand yet (the first job downloads one)");
  }
  try {
    const auto attached = runner.sessions.open(plan->path, session_options());
    webdriver::Session& page = attached->session();
    page.switch_to_window(*tab_id);
    const Locators& locators = env.locators();
    if (page.find_element(locators.chat_list)) return met(name, "the logged-in web client (its chat list shows)");
    if (page.find_element(locators.login_qr_code)) {
      return unmet(name, "the login QR code: the web client is not logged in",
                   "scan the QR code in the browser window with the phone");
    }
    return unmet(name, "neither the chat list nor the login QR code shows (the page may still be loading)",
                 std::string("show ") + kWebClientAddress +
                     " in that tab, wait until it has loaded and check that the machine is online; if it shows "
                     "the chat list, the web client's layout has changed: see the locators line");
  } catch (const std::exception& e) {
    return unmet(name, std::string("not looked at: ") + e.what(), "mend the lines above first");
  }
}

Requirement browser_window(Env& env) {
  const std::string name = "browser window";
  if (const platform::Status desktop = env.platform.desktop.available(); !desktop.ok()) {
    return unmet(name, desktop.message(), "run the jobs in the session of the desktop where the browser's window is");
  }
  if (!env.platform.desktop.find_window(kBrowserWindowTitle)) {
    return unmet(name, std::string("no window's title holds \"") + kBrowserWindowTitle + "\"",
                 "show the web client's tab in its Chrome window (the window takes the title of its tab)");
  }
  return met(name, std::string("a window's title holds \"") + kBrowserWindowTitle + "\"");
}

Requirement error_log(Env& env) {
  const std::string name = kErrorLogName;
  if (const platform::Status log = env.report.log_open(); !log.ok()) {
    return unmet(name, "cannot be opened for appending in the working directory: " + log.message(),
                 "start the program in a folder where this user may write, or make errors.log writable");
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

Requirement job_lock(Env& env) {
  const std::string name = "job lock";
  const auto attempt = env.platform.job_lock.try_take();
  if (!attempt) {
    return unmet(name, "the lock cannot be had: " + attempt.status().message(),
                 "no job can run until this is mended");
  }
  if (*attempt == platform::LockState::busy) {
    return unmet(name, "a tovikwap job holds the lock now; a new job would wait for it",
                 "wait until that job has ended");
  }
  return met(name, "free (no tovikwap job holds it)");
}

}  // namespace

std::vector<Requirement> check_requirements(Runner& runner, http::Client& browser) {
  Env& env = runner.env;
  std::vector<Requirement> found;
  found.push_back(browser_process(env));
  const BrowserAnswer version = ask_browser(browser, "/json/version");
  found.push_back(debugging_port(version));
  found.push_back(browser_owner(env, version.reached));
  found.push_back(chromedriver(runner));
  found.push_back(locators(env));
  std::optional<std::string> tab_id;
  found.push_back(web_client_tab(ask_browser(browser, "/json/list"), tab_id));
  found.push_back(web_client_page(runner, tab_id));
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
      runner.env.report.line("FAIL " + requirement.name + ": " + requirement.state + ". Fix: " + requirement.fix);
      all_met = false;
    }
  }
  return all_met;
}

bool check(Runner& runner) { return check(runner, *http::make_loopback_client()); }

}  // namespace tovikwap

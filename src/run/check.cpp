/*
 * Looks at what a sending job needs from the browser, the driver and the machine, and reports each
 * requirement as met, busy or unmet, the last with a fix. The looks run in a fixed order because
 * some use earlier results: one reading of the debugging port serves the port, owner and tab
 * lines, and the tab found there decides whether the page can be looked at. That look opens a
 * session of its own and is left out while a job holds or awaits the browser. The list is then
 * printed, and only an unmet requirement makes the result false.
 */
#include "run/check.h"

#include <exception>
#include <optional>

#include "browser/tabs.h"
#include "sending/focus.h"
#include "sending/locator_check.h"
#include "sending/webclient.h"

namespace tovikwap {
namespace {

const std::string kStartBrowser = browser::start_browser_advice();
const std::string kPort = "port " + std::to_string(kDebugPort);

using Verdict = Requirement::Verdict;

// The fix stays empty here and in busy(), because check() prints a fix for unmet requirements
// alone.
Requirement met(std::string name, std::string state) {
  return {Verdict::met, std::move(name), std::move(state), ""};
}
Requirement busy(std::string name, std::string state) {
  return {Verdict::busy, std::move(name), std::move(state), ""};
}
Requirement unmet(std::string name, std::string state, std::string fix) {
  return {Verdict::unmet, std::move(name), std::move(state), std::move(fix)};
}

// Searches the listing as one text, so it shows that some process carries the marker, but not
// which one, nor that its port answers. The debugging port line tells the latter.
Requirement browser_process(Env& env) {
  const std::string name = "browser process";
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

// `port_reached` is true for every endpoint state but closed, so it also holds when something
// answers on the port that is not a browser.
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
  // An unknown owner is no obstacle by itself. If the port answered, jobs go on and the line is
  // met; if it did not, the line reads as nobody listening.
  if (port_reached) return met(name, "the system does not tell whose process listens on " + kPort + "; jobs use it");
  return unmet(name, "nothing listens on " + kPort, kStartBrowser);
}

// Tells which driver the plan chose, without starting it. A plan to download counts as met, since
// the first job fetches the driver itself.
Requirement chromedriver(Runner& runner) {
  const std::string name = "ChromeDriver";
  const auto plan = runner.drivers.plan();
  if (!plan) {
    return unmet(name, plan.status().message(),
                 "start the browser first (its version decides the driver), and put a matching chromedriver in the "
                 "drivers folder beside the program where there is one, else on PATH");
  }
  const std::string browser = " (for Chrome " + plan->browser_version + ")";
  switch (plan->source) {
    case drivers::DriverSource::shipped:
      return met(name, "from the drivers folder beside the program: " + plan->path + browser);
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
Requirement web_client_tab(Env& env, const browser::Endpoint& endpoint, std::optional<std::string>& tab_id) {
  const std::string name = "web client tab";
  // Without a browser at the port there are no tabs to ask for, so the endpoint's own description
  // and fix are passed on.
  if (!endpoint.is_browser()) {
    return unmet(name, "the browser's tabs cannot be listed: " + endpoint.description(), endpoint.fix());
  }
  const auto tabs = browser::read_tabs(env.platform.local_ports);
  if (!tabs) return unmet(name, tabs.status().message(), browser::start_browser_advice());
  // The first tab that shows the web client is taken and further ones are ignored. `tab_id` is set
  // on this path alone, so an empty one tells look_at_page that there is no tab.
  for (const browser::Tab& tab : *tabs) {
    if (!browser::shows_web_client(tab.url)) continue;
    tab_id = tab.id;
    return met(name, "a tab shows " + tab.url);
  }
  return unmet(name, std::string("no tab of the browser shows ") + kWebClientAddress,
               std::string("open ") + kWebClientAddress + " in that browser and log in");
}

Requirement locators(Env& env) {
  const std::string name = "locators";
  const LocatorSet& set = env.locator_set;
  const std::string build = "build " + std::to_string(set.build);
  // Tested before the override file's name, so that a file that cannot be used is told as a
  // failure and not as a replacement in force.
  if (!set.problem.ok()) {
    return unmet(name, std::string("the ") + kLocatorOverrideFile + " beside the program cannot be used: " +
                           set.problem.message() + "; jobs send nothing while it stands",
                 std::string("mend that entry, or remove the file to use the built-in locators of ") + build);
  }
  if (set.override_file.empty()) return met(name, "built into the program (" + build + ")");
  std::string names;
  // Joins the names with commas: two overridden locators give "first, second". A file that
  // overrides nothing leaves the text empty and is told as replacing none.
  for (const std::string& overridden : set.overridden) names += (names.empty() ? "" : ", ") + overridden;
  return met(name, set.override_file + " replaces " + (names.empty() ? "none" : names) + "; the rest are built into " +
                       "the program (" + build + ")");
}

// What a look at the web client's tab found: the page, and whether the
// browser compiles every locator.
struct PageFindings {
  Requirement page;
  Requirement expressions;
};

// Gives both lines the same reason and fix, so the printed list keeps its two entries when the
// page could not be looked at.
PageFindings not_looked_at(const std::string& why, const std::string& fix) {
  return {unmet("web client page", "not looked at: " + why, fix),
          unmet("locator expressions", "not compiled: " + why, fix)};
}

// A state of neither is not taken as logged out: the page may still be loading, so its fix begins
// with waiting and only then points to a changed layout.
Requirement page_state(WebClientState state) {
  const std::string name = "web client page";
  switch (state) {
    case WebClientState::logged_in:
      return met(name, "the logged-in web client (its chat list shows)");
    case WebClientState::logged_out:
      return unmet(name, "the login QR code: the web client is not logged in",
                   "scan the QR code in the browser window with the phone");
    case WebClientState::neither:
      break;
  }
  return unmet(name, "neither the chat list nor the login QR code shows (the page may still be loading)",
               std::string("show ") + kWebClientAddress +
                   " in that tab, wait until it has loaded and check that the machine is online; if it shows "
                   "the chat list, the web client's layout has changed: see the locators line");
}

// The same compilation a job runs before it sends.
Requirement locator_expressions(const std::vector<UncompiledLocator>& uncompiled, const LocatorSet& set) {
  const std::string name = "locator expressions";
  if (uncompiled.empty()) {
    return met(name, "the browser compiles all " + std::to_string(named_locators(set.locators).size()) + " locators");
  }
  const UncompiledReport report = describe_uncompiled(uncompiled, set);
  return unmet(name, report.what, report.fix);
}

// What the web client's tab shows, and whether the browser compiles the
// locators, looked at through a session of its own without navigating the
// tab. Only while no job uses the browser, and only with a ChromeDriver
// already at hand.
PageFindings look_at_page(Runner& runner, const std::optional<std::string>& tab_id) {
  Env& env = runner.env;
  // The guards from here on return before a session is opened, so a check that stops at one of
  // them does not touch the tab.
  if (!tab_id) return not_looked_at("no web client tab", "mend the lines above first");
  const auto lock = env.platform.job_lock.look();
  if (!lock) return not_looked_at("the job lock cannot be looked at", "see the job lock line");
  // Jobs in line count as well as a holder: with no holder but one job waiting, that job may take
  // the browser while the look is under way.
  if (lock->holder || !lock->waiting.empty()) {
    // A look would come between the job and the tab it drives.
    const std::string why = " while a tovikwap job uses the browser (see the job lock line)";
    return {busy("web client page", "not looked at" + why), busy("locator expressions", "not compiled" + why)};
  }
  const auto plan = runner.drivers.plan();
  if (!plan) return not_looked_at("no ChromeDriver to look with", "mend the ChromeDriver line first");
  // The driver is not at the planned path yet, so there is nothing to start. Both lines are met
  // all the same, because the first job downloads the driver and compiles the locators before it
  // sends.
  if (plan->source == drivers::DriverSource::download) {
    const std::string why = "no ChromeDriver is at hand yet (the first job downloads one";
    return {met("web client page", "not looked at: " + why + ")"),
            met("locator expressions", "not compiled: " + why + ", then compiles them before it sends)")};
  }
  // A lambda called on the spot, so that each failing step can return early into one Result. The
  // attached session is local to it and goes away on return, before the findings are used.
  const auto findings = [&]() -> Result<PageFindings> {
    const auto attached = runner.sessions.open(plan->path, session_options());
    if (!attached) return attached.status();
    webdriver::Session& page = (*attached)->session();
    // The two looks below read whatever window the session is on, so the tab found earlier must be
    // chosen first. If that fails, neither look is made.
    if (const Status shown = page.switch_to_window(*tab_id); !shown.ok()) return shown;
    const auto state = web_client_state(page, env.locators());
    if (!state) return state.status();
    const auto uncompiled = uncompiled_locators(page, env.locator_set.locators);
    if (!uncompiled) return uncompiled.status();
    return PageFindings{page_state(*state), locator_expressions(*uncompiled, env.locator_set)};
  }();
  if (findings) return *findings;
  // The message may come from any step above, not just the attach. attach_failure gives a fix only
  // for the policy refusal; the rest come back with an empty one, and the general advice takes its
  // place.
  const AttachFailure failure = attach_failure(findings.status().message());
  return not_looked_at(failure.why, failure.fix.empty() ? "mend the lines above first" : failure.fix);
}

// Three conditions are tried in order and the first that fails is told: a session some user sees,
// an available desktop, and a window with the right title. The fix thus names the outermost
// obstacle.
Requirement browser_window(Env& env) {
  const std::string name = "browser window";
  // In the job's own words, which end such a job before it sends.
  if (const auto hidden = unseen(env.platform.desktop.session())) {
    return unmet(name, "jobs run where no user sees them (" + hidden->cause + ")", hidden->fix);
  }
  if (const Status desktop = env.platform.desktop.available(); !desktop.ok()) {
    return unmet(name, desktop.message(), "run the jobs in the session of the desktop where the browser's window is");
  }
  // A web client tab that lies behind another tab fails here although the tab line is met, because
  // the window bears the title of the tab in front.
  if (!env.platform.desktop.find_window(kBrowserWindowTitle)) {
    return unmet(name, std::string("no window's title holds \"") + kBrowserWindowTitle + "\"",
                 "show the web client's tab in its Chrome window (the window takes the title of its tab)");
  }
  return met(name, std::string("a window's title holds \"") + kBrowserWindowTitle + "\"");
}

// Asks for the outcome of the opening done when the Report was made and does not try again, so a
// mended folder shows only in a new run.
Requirement error_log(Env& env) {
  const std::string name = kErrorLogName;
  if (const Status log = env.report.log_open(); !log.ok()) {
    return unmet(name, "cannot be opened for appending in the working directory: " + log.message(),
                 "start the program in a folder where this user may write (not Program Files, which standard "
                 "users may not write to), or make errors.log writable");
  }
  return met(name, "open for appending in the working directory");
}

// The script is only looked for and not run, so this line says nothing of whether it would
// succeed.
Requirement login_script(Env& env) {
  const std::string name = "login script";
  const auto found = env.platform.launcher.find(kLoginScript);
  if (!found) {
    return unmet(name, std::string(kLoginScript) + " " + found.status().message(),
                 std::string("put ") + kLoginScript + " beside the program or in a folder on PATH");
  }
  return met(name, *found);
}

// Whether the browser the login script starts outlives the job object this
// process runs in, as far as Windows shows it (the immediate job's limits).
// A check run as the business application runs its jobs sees their job.
Requirement job_object(Env& env) {
  const std::string name = "job object";
  platform::Launcher& launcher = env.platform.launcher;
  const platform::JobView job = launcher.own_job();
  if (!job.in_job) return met(name, "this process runs in no job object");
  // Stays as the wording when the limits are unknown, so the messages below can use it in either
  // case.
  std::string limits = "its limits cannot be read";
  if (job.limits_known) {
    // Silent breakaway is tested first, since processes then leave without asking. A job that
    // kills on close and permits breakaway reads "it ends its processes when it closes, and lets
    // them break away".
    limits = std::string(job.kills_on_close ? "it ends its processes when it closes"
                                            : "it does not end its processes when it closes") +
             (job.silent_breakaway ? ", and they leave it by themselves"
              : job.breakaway_ok   ? ", and lets them break away"
                                   : ", and lets none break away");
  }
  // Asked before the limits are weighed: if the script can be started outside the job, those
  // limits do not reach the browser and are merely told.
  const Status outside = launcher.can_start_outside_jobs();
  if (outside.ok()) {
    return met(name, "this process runs in a job object (" + limits +
                         "); the login script is started outside it, through WMI");
  }
  // Without WMI, the script outlives the job if the job does not kill on close or if processes can
  // leave it. Killing on close with neither form of breakaway is unmet, and so are unknown limits,
  // which prove nothing.
  if (job.limits_known && (!job.kills_on_close || job.breakaway_ok || job.silent_breakaway)) {
    return met(name, "this process runs in a job object (" + limits + "), and WMI cannot start the login script "
                     "outside it (" + outside.message() + "): the script runs in it and " +
                     (job.kills_on_close ? "breaks away" : "is not ended with it") +
                     " (a job around it, which Windows does not show, may still keep it)");
  }
  return unmet(name,
               "this process runs in a job object (" + limits + "), and WMI cannot start the login script outside "
               "it (" + outside.message() + "): the browser the login script starts would end with the program "
               "that starts the jobs",
               kJobObjectFix);
}

// Looked at, never taken: a check must not come between the jobs in line.
Requirement job_lock(Env& env) {
  const std::string name = "job lock";
  const auto view = env.platform.job_lock.look();
  if (!view) {
    return unmet(name, "the lock cannot be looked at: " + view.status().message(), "no job can run until this is mended");
  }
  // No holder with jobs in line is the moment between two turns. It counts as met, though
  // look_at_page keeps away from the tab in the same situation.
  if (!view->holder) {
    if (view->waiting.empty()) return met(name, "free (no tovikwap job has the browser)");
    return met(name, "free; " + std::to_string(view->waiting.size()) + " tovikwap job(s) about to take it in turn");
  }
  // A process id of 0 stands for a holder whose id is not known, and the words then leave it out.
  const std::string who = view->holder->pid != 0 ? " (process " + std::to_string(view->holder->pid) + ")" : "";
  return busy(name, "a tovikwap job" + who + " has the browser now, and " + std::to_string(view->waiting.size()) +
                        " more wait(s) in line; a new job waits its turn");
}

}  // namespace

std::vector<Requirement> check_requirements(Runner& runner) {
  Env& env = runner.env;
  std::vector<Requirement> found;
  found.push_back(browser_process(env));
  // Read once and shared, so the port, owner and tab lines speak of the same answer even if the
  // browser comes or goes during the check.
  const browser::Endpoint endpoint = browser::read_version(env.platform.local_ports);
  found.push_back(debugging_port(endpoint));
  found.push_back(browser_owner(env, endpoint.state != browser::Endpoint::State::closed));
  found.push_back(chromedriver(runner));
  found.push_back(locators(env));
  std::optional<std::string> tab_id;
  found.push_back(web_client_tab(env, endpoint, tab_id));
  // Must follow web_client_tab, which fills `tab_id`; called earlier, it would find no tab and
  // report both page lines as unmet.
  PageFindings findings = look_at_page(runner, tab_id);
  found.push_back(std::move(findings.page));
  found.push_back(std::move(findings.expressions));
  found.push_back(browser_window(env));
  found.push_back(error_log(env));
  found.push_back(login_script(env));
  found.push_back(job_object(env));
  found.push_back(job_lock(env));
  return found;
}

// Returns true when nothing is unmet, so a check made while another job has the browser can still
// succeed.
bool check(Runner& runner) {
  bool none_unmet = true;
  // The whole list is gathered before the loop begins, so no line is printed until the last look
  // is done.
  for (const Requirement& requirement : check_requirements(runner)) {
    switch (requirement.verdict) {
      case Verdict::met:
        // The three leading words are padded to five characters, which keeps the requirement names
        // in one column.
        runner.env.report.line("ok   " + requirement.name + ": " + requirement.state);
        break;
      case Verdict::busy:
        runner.env.report.line("busy " + requirement.name + ": " + requirement.state);
        break;
      case Verdict::unmet:
        runner.env.report.line("FAIL " + requirement.name + ": " + requirement.state + ". Fix: " + requirement.fix);
        none_unmet = false;
        break;
    }
  }
  return none_unmet;
}

}  // namespace tovikwap

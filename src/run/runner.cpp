#include "run/runner.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <variant>
#include <vector>

#include "browser/tabs.h"
#include "polling.h"
#include "run/job_turn.h"
#include "sending/locator_check.h"
#include "webdriver/wait.h"

namespace tovikwap {
namespace {

using namespace std::chrono_literals;

// A starting browser opens its port within seconds; looked for this often.
constexpr auto kStartingBrowserLook = 500ms;

std::string unsent_recipients(const JobProgress& progress) {
  if (!progress.total) return "the recipients of this job";
  const std::string total = std::to_string(*progress.total);
  if (progress.handled == 0) return "the " + total + " recipient" + (*progress.total == 1 ? "" : "s") + " of this job";
  return "the last " + std::to_string(*progress.total - progress.handled) + " of the " + total +
         " recipients of this job";
}

// Whether something listens on the debugging port: a browser that hangs,
// or a program that is no browser, is deliver()'s to report for each
// recipient, not a reason to run a script that cannot help.
bool port_answers(Runner& runner) {
  const bool answers = browser::read_version(runner.env.platform.local_ports).state != browser::Endpoint::State::closed;
  if (answers) runner.watch.port_answered = true;
  return answers;
}

// Nothing listens, but a process carries the marker: a browser that was just
// started (by the login script of a job before this one) opens its port
// within seconds. Waited for before the job's first session, once per job,
// and said so once on standard error, with `why` it is waited for; one that
// does not open its port in time is reported, recipient by recipient, when
// the call attaches.
void wait_for_starting_browser(Runner& runner,
                               const std::string& why = std::string("a process carries ") + kPortMarker +
                                                        ", and nothing listens there yet") {
  JobWatch& watch = runner.watch;
  if (!watch.browser_starting || watch.start_waited_out) return;
  watch.browser_starting = false;
  Env& env = runner.env;
  env.platform.console.err_line("This job waits up to " + std::to_string(kStartingBrowserWait.count()) +
                                " seconds for the browser that is starting to open " + kDebuggerAddress + " (" +
                                why + ").");
  platform::Clock& clock = env.platform.clock;
  // The port was just found closed: the first look comes one interval on.
  clock.sleep_for(kStartingBrowserLook);
  if (holds_within(clock, kStartingBrowserWait - kStartingBrowserLook, kStartingBrowserLook,
                   [&] { return port_answers(runner); })) {
    return;
  }
  watch.start_waited_out = true;
}

}  // namespace

std::optional<Unseen> unseen(const platform::SessionView& view) {
  using Connection = platform::SessionView::Connection;
  if (!view.station_visible) {
    return Unseen{"this process runs in a window station no user sees, as a service's, session 0's or a task's that "
                  "runs whether the user is logged on or not",
                  kDesktopSessionFix};
  }
  if (view.services_session) {
    return Unseen{"this process runs in session 0, the services' session, which no user sees", kDesktopSessionFix};
  }
  switch (view.connection) {
    case Connection::disconnected:
      return Unseen{"this process's session is disconnected: a Remote Desktop session whose connection was closed, "
                    "or a user switched away from, whose windows no screen shows",
                    "connect to this session again (sign in to it through Remote Desktop, or switch back to this "
                    "user) and keep it connected while jobs run: closing the Remote Desktop window disconnects it"};
    case Connection::not_signed_in:
      return Unseen{"no user is signed in to this process's session (Windows calls its state " +
                        view.connection_state + ")",
                    kDesktopSessionFix};
    case Connection::active:
    case Connection::unknown:
      break;
  }
  if (view.screen == platform::SessionView::Screen::locked) {
    return Unseen{"the screen of this process's session is locked",
                  "unlock it while jobs run, and keep the PC that runs them from locking (the screen saver's and "
                  "the power settings' sign-in on resume, and Windows+L): a locked screen shows no window the "
                  "program could bring forward for its clicks"};
  }
  return std::nullopt;
}

BrowserFound check_browser(Runner& runner) {
  using State = BrowserFound::State;
  JobWatch& watch = runner.watch;
  if (port_answers(runner)) return {State::listening, ""};
  const auto listing = runner.env.platform.processes.others_command_lines();
  if (listing && listing->find(kPortMarker) != std::string::npos) {
    // Waited for when a session needs it: what the job's command line holds
    // wrong is told before, without the wait.
    if (!watch.start_waited_out) watch.browser_starting = true;
    return {State::starting, ""};
  }
  // A browser that served this job and went away may be on its way back
  // (restarted by the user, or by an update): it is waited for, as one that
  // is starting, before the hand-off.
  if (watch.port_answered && !watch.start_waited_out) {
    watch.browser_starting = true;
    wait_for_starting_browser(runner, "the browser that served this job went away, and nothing listens there now");
    if (port_answers(runner)) return {State::listening, ""};
  }
  // A failed listing finds no browser either: nothing listens.
  return {State::missing, watch.port_answered
                              ? std::string("The browser stopped running during this job (nothing listens on ") +
                                    kDebuggerAddress + " any more)"
                              : std::string("The browser was not running (no process carries ") + kPortMarker +
                                    " and nothing listens on " + kDebuggerAddress + ")"};
}

Flow before_browser_step(Runner& runner, const JobProgress& progress) {
  Env& env = runner.env;
  if (!runner.turn.asked()) {
    // The login script would start a browser nobody sees, and no window
    // could be brought forward for the clicks.
    if (const auto hidden = unseen(env.platform.desktop.session())) {
      env.report.error("This job runs where no user sees it (" + hidden->cause + "); nothing was sent to " +
                       unsent_recipients(progress) + ". Fix: " + hidden->fix);
      return Flow::stop;
    }
    (void)runner.turn.take();
  }
  if (!runner.turn.held().ok()) return Flow::go_on;
  const BrowserFound found = check_browser(runner);
  if (found.state != BrowserFound::State::missing) return Flow::go_on;
  env.report.record("Error - " + found.why + ": starting the login script " + kLoginScript +
                    "; nothing was sent to " + unsent_recipients(progress));
  return run_login_script(env);
}

webdriver::SessionOptions session_options() {
  webdriver::SessionOptions options;
  options.page_load_strategy = "eager";
  options.browser_args.push_back("--no-sandbox");
  options.browser_args.push_back("--disable-setuid-sandbox");
  options.debugger_address = kDebuggerAddress;
  return options;
}

Flow run_login_script(Env& env) {
  const auto launched = env.platform.launcher.run_and_wait(kLoginScript);
  if (!launched) {
    env.report.error(std::string("Could not start the login script ") + kLoginScript + ": " +
                     launched.status().message());
  } else if (launched->kept_in_job) {
    env.report.record(std::string("Error - The login script ") + kLoginScript +
                      " ran inside the job object this program runs in, which ends the processes in it when it "
                      "closes, as " + *launched->kept_in_job +
                      ": the browser it started ends when the program that started this job ends. Fix: " +
                      kJobObjectFix);
  }
  return Flow::stop;
}

namespace {

// The lines of untaken output, of one stream: a line of ours as it is, what
// another program printed cut at its line ends.
std::vector<std::string> lines_of(const std::vector<platform::PendingOutput>& output, platform::Stream stream) {
  std::vector<std::string> lines;
  for (const platform::PendingOutput& part : output) {
    if (part.stream != stream) continue;
    if (part.line) {
      lines.push_back(part.text);
      continue;
    }
    std::string_view rest(part.text);
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      std::string line(rest.substr(0, end));
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  return lines;
}

// Waits for the caller to take the output, for as long as it takes
// something at least once every kOutputStallLimit; then records what it
// never took, of both streams, the stream that stalled first.
void wait_for_caller(Env& env, const std::string& no_keeper) {
  platform::Console& console = env.platform.console;
  if (console.drain(env.platform.clock, kOutputStallLimit)) return;
  const auto left = console.untaken();
  if (left.empty()) return;
  const platform::Stream stalled = left.front().stream;
  const auto name = [](platform::Stream stream) {
    return std::string(stream == platform::Stream::out ? "standard output" : "standard error");
  };
  std::string stalled_name = name(stalled);
  stalled_name[0] = 'S';
  for (const platform::Stream stream : {stalled, stalled == platform::Stream::out ? platform::Stream::err
                                                                                  : platform::Stream::out}) {
    const auto lines = lines_of(left, stream);
    if (lines.empty()) continue;
    std::string record = "Error - " + stalled_name + " took nothing for " + std::to_string(kOutputStallLimit.count()) +
                         " minutes (the caller does not read it)" + no_keeper + ", so these " +
                         std::to_string(lines.size()) + " lines" +
                         (stream == stalled ? "" : " of " + name(stream) + ", written after it,") +
                         " did not reach it:";
    for (const std::string& line : lines) record += "\n" + line;
    env.report.record(record);
  }
}

}  // namespace

void finish_run(Runner& runner) {
  runner.turn.release();
  Env& env = runner.env;
  platform::Console& console = env.platform.console;
  if (console.drain(env.platform.clock, kCallerPause)) return;
  // The caller takes nothing now: it may read only once this process has
  // ended, and then it can take no more than a pipe's buffer from us.
  const Status kept = env.platform.output_keeper.keep(console.untaken());
  if (kept.ok()) return;
  wait_for_caller(env, " and no keeper could take the output over (" + kept.message() + ")");
}

void keep_output(Env& env) {
  auto output = env.platform.output_keeper.take();
  if (!output) {
    env.report.record("Error - The output a run left to hand over could not be taken: " + output.status().message());
    return;
  }
  env.platform.console.resume(std::move(*output));
  wait_for_caller(env, "");
}

namespace {

// Whether the browser on the debugging port can serve this call, asked
// before ChromeDriver would spend a minute finding out.
Status browser_ready(Env& env) {
  platform::LocalPorts& ports = env.platform.local_ports;
  if (ports.listener_owner(kDebugPort) == platform::PortOwner::other_user) {
    return Status::failure(std::string("The browser on ") + kDebuggerAddress +
                           " belongs to another user of this machine; this job does not use it");
  }
  const browser::Endpoint endpoint = browser::read_version(ports);
  if (endpoint.is_browser()) return {};
  // In the words of `check`: a program that is no browser ends the call at
  // once, where ChromeDriver would spend a minute finding that out.
  return Status::failure(endpoint.refusal());
}

// A session on the browser, or why the call cannot have one.
using Attached = Result<std::unique_ptr<AttachedSession>>;

// The ChromeDriver path, asked of the driver manager once per job; a
// failure is asked again at the next call.
Result<std::string> driver_path(Runner& runner) {
  if (!runner.driver_path) {
    auto found = runner.drivers.driver_path();
    if (!found) return found.status();
    runner.driver_path = *found;
  }
  return *runner.driver_path;
}

Attached attach(Runner& runner) {
  Env& env = runner.env;
  if (runner.browser.stopped_answering) {
    return Status::failure("The browser stopped answering earlier in this job: " + *runner.browser.stopped_answering);
  }
  if (runner.browser.gone) {
    return Status::failure(
        "The web client's tab or the browser went away earlier in this job and could not be brought back: " +
        *runner.browser.gone);
  }
  if (const Status turn = runner.turn.held(); !turn.ok()) return turn;
  wait_for_starting_browser(runner);
  if (const Status ready = browser_ready(env); !ready.ok()) return ready;
  const auto driver = driver_path(runner);
  if (!driver) return driver.status();
  auto opened = runner.sessions.open(*driver, session_options());
  if (!opened) return Status::failure(attach_failure(opened.status().message()).sentence());
  return opened;
}

// A web-client tab that works, made the tab the session drives and the one
// its window shows (a session attached through the debugging address drives
// whichever tab ChromeDriver happens to list first, and a click in a tab the
// window does not show is never acted on): the first listed one that
// answers other than `gone`, the tab that went away; else `gone` itself if
// it answers again; else a new tab opened on the web client, which then
// loads it. No tab the user has open is navigated, and a tab that works is
// never closed: only `gone`, found crashed, once another took its place.
Result<std::string> take_web_client_tab(Runner& runner, webdriver::Session& session, const std::string& gone) {
  platform::LocalPorts& ports = runner.env.platform.local_ports;
  platform::Clock& clock = runner.env.platform.clock;
  const auto tabs = browser::read_tabs(ports);
  if (!tabs) return tabs.status();
  std::vector<std::string> candidates;
  bool gone_listed = false;
  for (const browser::Tab& tab : *tabs) {
    if (tab.id == gone) gone_listed = true;
    if (browser::shows_web_client(tab.url) && tab.id != gone) candidates.push_back(tab.id);
  }
  const auto cannot_show = [](const Status& failure) {
    return Status::failure("The web client's tab cannot be shown: " + failure.message());
  };
  const auto handles = session.window_handles();
  if (!handles) return cannot_show(handles.status());
  const auto drives = [&](const std::string& id) -> Result<bool> {
    if (std::find(handles->begin(), handles->end(), id) == handles->end()) return false;
    if (const Status shown = session.switch_to_window(id); !shown.ok()) return shown;
    return tab_answers(session);
  };
  std::optional<std::string> taken;
  for (const std::string& id : candidates) {
    if (id == gone) continue;
    const auto works = drives(id);
    if (!works) return cannot_show(works.status());
    if (*works) {
      taken = id;
      break;
    }
  }
  // The tab that went away may answer again (it was closed and its id
  // lives on, or the fault passed); a crashed one goes once another works.
  bool gone_crashed = false;
  if (gone_listed) {
    const auto works = drives(gone);
    if (!works) return cannot_show(works.status());
    gone_crashed = !*works;
  }
  if (!taken && gone_listed && !gone_crashed) return gone;
  if (!taken) {
    const auto opened = browser::open_tab(ports, kWebClientAddress);
    if (!opened) return opened.status();
    // ChromeDriver lists a new tab a moment after the browser opened it.
    Status listing;
    const bool listed = holds_within(clock, kTabReplacement, webdriver::kPollInterval, [&] {
      const auto now = session.window_handles();
      listing = now.status();
      return !now || std::find(now->begin(), now->end(), opened->id) != now->end();
    });
    if (!listing.ok()) return cannot_show(listing);
    if (!listed) {
      return Status::failure("ChromeDriver does not reach the tab the browser opened for the web client");
    }
    taken = opened->id;
  }
  if (const Status shown = session.switch_to_window(*taken); !shown.ok()) return cannot_show(shown);
  if (gone_crashed) (void)browser::close_tab(ports, gone);
  return *taken;
}

// Once per job, at its first page and before anything is sent: a locator
// the browser cannot compile would otherwise fail each recipient, after its
// chat had been opened. Answers why the call cannot send.
std::optional<std::string> refuse_uncompiled_locators(Runner& runner, webdriver::Session& session) {
  JobWatch& watch = runner.watch;
  if (watch.locators_compiled) return std::nullopt;
  const auto uncompiled = uncompiled_locators(session, runner.env.locators());
  if (!uncompiled && uncompiled.status().kind() == Status::Kind::unresponsive) {
    runner.browser.stopped_answering = uncompiled.status().message();
    return "The browser did not answer while the locators were compiled: " + uncompiled.status().message();
  }
  if (!uncompiled) return "The browser could not compile the locators: " + uncompiled.status().message();
  if (uncompiled->empty()) {
    watch.locators_compiled = true;
    return std::nullopt;
  }
  const UncompiledReport report = describe_uncompiled(*uncompiled, runner.env.locator_set);
  watch.locators_refused = "The web client's locators cannot be used in this browser: " + report.what +
                           "; this job sends nothing. Fix: " + report.fix;
  return watch.locators_refused;
}

// Brings the job's page back after its tab or its browser went away.
class PageKeeper final : public Recovery {
 public:
  PageKeeper(Runner& runner, std::unique_ptr<AttachedSession>& attached) : runner_(runner), attached_(attached) {}

  Status recover(Page& page, Fault fault) override {
    if (runner_.recoveries >= kRecoveriesPerJob) {
      return Status::failure("this job has brought its page back " + std::to_string(kRecoveriesPerJob) +
                             " times already");
    }
    ++runner_.recoveries;
    if (fault == Fault::browser_gone) {
      if (const Status attached = attach_again(); !attached.ok()) return attached;
      page.driven = &attached_->session();
    }
    const auto tab = take_web_client_tab(runner_, page.session(), fault == Fault::tab_gone ? page.tab : "");
    if (!tab) return tab.status();
    page.tab = *tab;
    return {};
  }

 private:
  // A new session once the browser answers on its port again, waited for
  // within the job's one wait for a starting browser.
  Status attach_again() {
    platform::Clock& clock = runner_.env.platform.clock;
    const auto back = [&] { return browser::read_version(runner_.env.platform.local_ports).is_browser(); };
    if (runner_.watch.start_waited_out ||
        !holds_within(clock, kStartingBrowserWait, webdriver::kPollInterval, back)) {
      runner_.watch.start_waited_out = true;
      return Status::failure(std::string("the browser did not come back on ") + kDebuggerAddress + " within " +
                             std::to_string(kStartingBrowserWait.count()) + " seconds");
    }
    const auto driver = driver_path(runner_);
    if (!driver) return driver.status();
    auto opened = runner_.sessions.open(*driver, session_options());
    if (!opened) return Status::failure(opened.status().message());
    attached_ = std::move(*opened);
    return {};
  }

  Runner& runner_;
  std::unique_ptr<AttachedSession>& attached_;
};

}  // namespace

void deliver(Runner& runner, const Job& job) {
  Env& env = runner.env;
  // A recipient an earlier run of the job sent keeps its "success".
  const auto fail_call = [&](const std::optional<std::string>& why, Reason reason) {
    if (why) env.report.error(*why);
    for (const auto& [index, number] : std::visit([](const auto& call) { return call.recipients(); }, job)) {
      const auto earlier = env.journal.earlier(index, number);
      if (earlier == Recorded::sent) {
        env.report.line("success");
        continue;
      }
      if (!earlier || *earlier == Recorded::not_sent) {
        if (const Status noted = env.journal.recipient({index, number, Recorded::not_sent, {}, reason}); !noted.ok()) {
          env.report.record("Error - The journal " + env.journal.path() + " could not record what became of " +
                            number + ": " + noted.message());
        }
      }
      env.report.line("error");
    }
  };
  // Told once, when it was found.
  if (runner.browser.web_client_unusable) return fail_call(std::nullopt, runner.browser.unusable_reason);
  if (runner.watch.locators_refused) return fail_call(std::nullopt, Reason::refused);
  Attached attached = attach(runner);
  if (!attached) return fail_call(attached.status().message(), Reason::unreachable);
  std::unique_ptr<AttachedSession> session = std::move(*attached);
  const auto tab = take_web_client_tab(runner, session->session(), "");
  if (!tab) return fail_call(tab.status().message(), Reason::unreachable);
  if (const auto refused = refuse_uncompiled_locators(runner, session->session())) {
    return fail_call(*refused, Reason::refused);
  }
  PageKeeper keeper(runner, session);
  Page page{env, &session->session(), runner.browser, *tab};
  page.recovery = &keeper;
  send(page, job);
}

}  // namespace tovikwap

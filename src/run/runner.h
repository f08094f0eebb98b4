#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "browser/endpoint.h"
#include "drivers/driver_manager.h"
#include "env.h"
#include "job.h"
#include "sending/send.h"
#include "run/attach.h"
#include "run/job_turn.h"

namespace tovikwap {

// The browser's requirements have one home, browser/endpoint.h.
using browser::kDebuggerAddress;
using browser::kDebugPort;
using browser::kLoginScript;
using browser::kPortMarker;
using browser::kWebClientAddress;
inline constexpr std::chrono::milliseconds kBrowserAnswerLimit = browser::kAnswerLimit;

// What the job's checks of the browser have found so far.
struct JobWatch {
  // Something answered on the debugging port at a check of this job.
  bool port_answered = false;
  // A check found a browser starting (a process carries the port marker,
  // nothing listens yet): the job's next session waits for its port.
  bool browser_starting = false;
  // A starting browser did not open its port in time: the job does not wait
  // for it again.
  bool start_waited_out = false;
  // The browser compiled every locator at the job's first page.
  bool locators_compiled = false;
  // Why the job's locators cannot be used in this browser, told once: the
  // job's later calls give their recipients "error" at once.
  std::optional<std::string> locators_refused;
};

// What a job's run works with beyond Env: where ChromeDriver comes from
// and how sessions are opened, its turn at the browser, and what the job has
// learned so far.
struct Runner {
  Env& env;
  drivers::DriverManager& drivers;
  SessionOpener& sessions;
  JobTurn turn{env.platform.clock, env.platform.job_lock, env.platform.console};
  JobWatch watch{};
  // The driver manager's answer, asked once per job.
  std::optional<std::string> driver_path{};
  BrowserState browser{};
  // How often the job has brought its page back after its tab or browser
  // went away.
  int recoveries = 0;
};

// How long bringing back a working web-client tab may take: a new tab of a
// running browser shows the web client within seconds.
inline constexpr std::chrono::seconds kTabReplacement{30};
// How often a job brings its page back at most; recipients whose tab goes
// away at the same step in a row end it sooner.
inline constexpr int kRecoveriesPerJob = 10;

// The recipients a hand-off to the login script leaves unsent: those after
// the first `handled` of the job's `total` (unknown when the count given
// is not one).
struct JobProgress {
  std::optional<std::uint64_t> total;
  std::uint64_t handled = 0;
};

// How long a job waits for a browser that is starting (its process carries
// the port marker, its port does not answer yet) to open its debugging port.
inline constexpr std::chrono::seconds kStartingBrowserWait{60};

// What to do about a job that runs where no user sees it.
inline constexpr const char* kDesktopSessionFix =
    "run jobs in the desktop session of the user whose Chrome it is: not as a service, and not as a scheduled task "
    "set to run whether the user is logged on or not";

// Why no user sees the session a job runs in, and what to do about it.
struct Unseen {
  std::string cause;
  std::string fix;
};
// From what the system tells of the session: a window station no user sees,
// the services' session 0, a session no user is signed in to or whose
// connection closed (a Remote Desktop session, a user switched away from),
// or a locked screen. In none of them can the browser's window come
// forward for a click. nullopt where a user may see it, or where the system
// does not tell.
std::optional<Unseen> unseen(const platform::SessionView& view);

// What a check of the browser found.
struct BrowserFound {
  enum class State {
    // Something listens on the debugging port (a program that is no browser
    // is refused when the call attaches).
    listening,
    // Nothing listens, but a process carries the port marker: the job's next
    // session waits for its port, at most kStartingBrowserWait once per job.
    starting,
    // Neither: the words of the hand-off's record.
    missing,
  };
  State state;
  std::string why;  // for missing
};

// Looks for the browser, and for nothing else. A browser that served this
// job and went away is waited for, as one that is starting, before it is
// found missing. The same machine gives the same answer at every check of
// a job.
BrowserFound check_browser(Runner& runner);

// Before each step of the job that needs the browser. The first ends a job
// that runs where no user sees it, then takes the job's turn at the browser
// (a job without it touches nothing of the browser: deliver() reports why
// for each recipient). Each then checks for the browser, and where it is
// missing records the hand-off, runs the login script and stops the run.
Flow before_browser_step(Runner& runner, const JobProgress& progress);

// The capabilities of every session the program attaches to the browser.
webdriver::SessionOptions session_options();

// What to do about a job object of the caller that would end the browser
// the login script starts.
inline constexpr const char* kJobObjectFix =
    "start the jobs from a launcher whose job object does not end its processes when it closes, or lets them break "
    "away (JOB_OBJECT_LIMIT_BREAKAWAY_OK or JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK), or let this user create "
    "processes through WMI (Win32_Process.Create in root\\cimv2), through which the program starts the login script "
    "outside the job; or start the browser with the login script from the user's desktop before the jobs run";

// Runs the login script, waits for it and stops the run; records it when the
// script had to run inside a job object that will end the browser it starts.
Flow run_login_script(Env& env);

// Once sending is over: how long the run waits for a caller that has taken
// nothing meanwhile before it hands the rest of its output to a keeper
// (platform/output_keeper.h) and ends; and how long the output is then kept
// for a caller that takes nothing of it.
inline constexpr std::chrono::seconds kCallerPause{1};
inline constexpr std::chrono::minutes kOutputStallLimit{10};

// Ends the run: lets the job's turn at the browser go, then hands what is
// left of its output to the caller. A caller that reads as the run goes
// takes it at once; one that has taken nothing for kCallerPause (it may
// read only once the process has ended) has it from a keeper that outlives
// the run. Where no keeper can be started, the run keeps it itself. Either
// waits for as long as the caller takes something at least once every
// kOutputStallLimit; what the caller never took is recorded in errors.log.
void finish_run(Runner& runner);

// The run of a keeper: takes the output another run left and hands it to
// the caller as finish_run says.
void keep_output(Env& env);

// Sends the job through the browser, in the job's turn at it: checks that
// the browser on the debugging port is this user's and answers, provisions
// the driver once per job, attaches a new session to the browser's
// web-client tab (opening one in a new tab when none shows the web client),
// shows that tab, has the browser compile every locator (once per job,
// before anything is sent), and sends the job with it. A tab that crashes or
// is closed meanwhile is replaced, and a browser that goes away and comes
// back on the debugging port is attached again (within kStartingBrowserWait,
// once per job). A call that cannot reach the browser or its web-client tab
// reports why and gives each of its recipients "error"; once the job has
// found no usable web client (none logged in) or locators the browser cannot
// compile, its later calls give their recipients
// "error" without trying again.
void deliver(Runner& runner, const Job& job);

}  // namespace tovikwap

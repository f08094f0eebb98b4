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
#include "session/attach.h"

namespace tovikwap {

// The browser's requirements have one home, browser/endpoint.h.
using browser::kDebuggerAddress;
using browser::kDebugPort;
using browser::kLoginScript;
using browser::kPortMarker;
inline constexpr std::chrono::milliseconds kBrowserAnswerLimit = browser::kAnswerLimit;

// What the task runner works with beyond Env: where the driver comes from
// and how sessions are opened, and what the job has learned so far.
struct Runner {
  Env& env;
  drivers::DriverManager& drivers;
  SessionOpener& sessions;
  // Set by the job's first browser check, which asks the process listing.
  bool browser_checked = false;
  // The driver manager's answer, asked once per job.
  std::optional<std::string> driver_path{};
  BrowserState browser{};
};

// The recipients a hand-off to the login script leaves unsent: those after
// the first `handled` of the job's `total` (unknown when the count given
// is not one).
struct JobProgress {
  std::optional<std::uint64_t> total;
  std::uint64_t handled = 0;
};

// Goes on while the browser with the debugging port runs: at the job's first
// check when a process carries the port marker on its command line, and at
// every check when something listens on the debugging port (a listing can
// miss a browser that runs; it costs seconds on Windows). Otherwise records
// the hand-off, runs the login script and stops the run.
Flow checkProcess(Runner& runner, const JobProgress& progress);

// Runs the login script, waits for it and stops the run.
Flow open_login_page(Env& env);

// The longest the process waits for its caller to take a line of what it
// printed, once sending is over.
inline constexpr std::chrono::minutes kOutputStallLimit{10};

// Ends the run: hands what is left of its output to the caller, for as long
// as the caller keeps reading; lines the caller never took are recorded in
// errors.log.
void finish_run(Env& env);

// Sends the job through the browser: waits its turn for it (the
// machine-wide job lock, taken at the first call and held until the process
// ends), checks that the browser on the debugging port is this user's and
// answers, provisions the driver once per job, attaches a new session and
// sends the job with it. A call that cannot reach the browser reports why and
// gives each of its recipients "error". A file job that failed stops the run.
Flow deliver(Runner& runner, const Job& job);

}  // namespace tovikwap

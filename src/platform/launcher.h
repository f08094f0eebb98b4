#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/status.h"
#include "platform/console.h"

namespace tovikwap::platform {

// The job object this process runs in (Windows), as far as a process can
// see it: Windows shows a process the limits of its immediate job only, not
// those of the jobs around it.
struct JobView {
  bool in_job = false;
  // The immediate job's limits could be read; the three below say them.
  bool limits_known = false;
  // Closing the job ends every process in it (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE).
  bool kills_on_close = false;
  // A process may leave it when started with CREATE_BREAKAWAY_FROM_JOB.
  bool breakaway_ok = false;
  // Every process started in it leaves it by itself.
  bool silent_breakaway = false;
};

// How the login script was run.
struct ScriptRun {
  // Set when the script ran inside a job object of ours that ends what is in
  // it when it closes, so that the browser it starts ends with our caller:
  // why it could not be started outside.
  std::optional<std::string> kept_in_job;
};

// The word, and its three arguments (the script's full path and the names of
// two pipes), that make the program the relay of a script started outside
// its own job objects (Windows).
inline constexpr const char* kRelayScriptWord = "--relay-login-script";

// Runs a script through the system's command interpreter and waits until it
// has ended. The script is looked for by name in the program's own folder,
// the working directory, the system folders (Windows) and PATH, in that
// order, and run by its full path. What it prints is relayed to the console
// the launcher is made with (our standard output and error) through pipes of
// ours, so that whatever the script leaves running holds none of the handles
// our caller reads. On Windows, a program run in a job object starts the
// script outside every job of its own (WMI's process creation), so that the
// browser the script starts outlives a caller's job that ends its processes
// when it closes.
class Launcher {
 public:
  // The longest wait for a script; then it is stopped (what it started stays).
  static constexpr std::chrono::minutes kScriptLimit{10};

  virtual ~Launcher() = default;
  // The full path of the script that run_and_wait would run; a failure that
  // names the places searched when there is none.
  virtual Result<std::string> find(const std::string& script_name) = 0;
  // A failure when the script could not be started; a script stopped at the
  // limit has run.
  virtual Result<ScriptRun> run_and_wait(const std::string& script_name) = 0;
  // The job object this process runs in; none where the system has none.
  virtual JobView own_job() = 0;
  // Whether a script can be started outside this process's job objects; the
  // failure says why not.
  virtual Status can_start_outside_jobs() = 0;
  // The relay's side of a script started outside our jobs: runs the script
  // with the two named pipes as its standard output and error, and waits for
  // it, at most kScriptLimit.
  virtual Status relay_script(const std::string& script, const std::string& out_pipe, const std::string& err_pipe) = 0;
};

std::unique_ptr<Launcher> make_system_launcher(Console& console);

}  // namespace tovikwap::platform

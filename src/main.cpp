/*
 * Builds the program's parts in order of dependence and hands them to the runner, whose result
 * becomes the exit code. The job lock comes first because the platform refers to it, and it is
 * destroyed last.
 */
#include "browser/endpoint.h"
#include "cli/cli.h"
#include "drivers/manager.h"
#include "http/loopback_client.h"
#include "machine.h"
#include "platform/file_digest.h"
#include "run/runner.h"
#include "sending/locators.h"

int main(int argc, char** argv) {
  using namespace tovikwap;
  const auto job_lock = platform::make_job_lock(platform::job_lock_name(browser::kDebugPort));
  platform::Platform system = system_platform(*job_lock);
  // errors.log is open before the command line is read.
  Report report = Report::open(system);
  const auto args = platform::command_line_arguments(argc, argv);
  const auto drivers = drivers::make_driver_manager(system);
  const auto sessions = make_session_opener(system, http::make_loopback_client(system.clock));
  const LocatorSet locators = load_locators(system.files, TOVIKWAP_BUILD);
  Journal journal;
  // An unset or empty variable leaves the default journal in place, so a job journal is opened
  // only on request.
  if (const auto path = platform::environment_variable(kJournalVariable); path && !path->empty()) {
    journal = open_job_journal(system, *path, args);
  }
  Env env{system, report, locators, journal};
  Runner runner{env, *drivers, *sessions};
  return start(runner, args);
}

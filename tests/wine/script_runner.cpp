// Runs the login script NAME through the program's launcher and ends: 0 once
// it has run outside the job objects it would end with (or broken away from
// them), 3 when it ran inside such a job, 1 with the reason on standard
// error when it could not run. Started as the program is, with the relay's
// word, it is the relay the launcher starts outside its jobs.
//   script_runner.exe NAME

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/launcher.h"

int main(int argc, char** argv) {
  using namespace tovikwap::platform;
  if (argc == 5 && std::string(argv[1]) == kRelayScriptWord) {
    return system_launcher().relay_script(argv[2], argv[3], argv[4]).ok() ? 0 : 1;
  }
  if (argc != 2) return 2;
  const auto ran = system_launcher().run_and_wait(argv[1]);
  // What the script printed reaches our caller through the console's writer.
  (void)system_console().drain(system_clock(), std::chrono::seconds(30));
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.status().message().c_str());
    return 1;
  }
  if (ran->kept_in_job) {
    std::fprintf(stderr, "kept in the job: %s\n", ran->kept_in_job->c_str());
    return 3;
  }
  return 0;
}

// Writes one errors.log record as the program does: errors.log in the
// working directory, standard error on the system's console.
//   record_writer.exe MESSAGE

#include <chrono>

#include "browser/endpoint.h"
#include "machine.h"
#include "platform/platform.h"
#include "reporting/report.h"

int main(int argc, char** argv) {
  using namespace tovikwap;
  const auto args = platform::command_line_arguments(argc, argv);
  if (args.size() != 2) return 2;
  const auto job_lock = platform::make_job_lock(platform::job_lock_name(browser::kDebugPort));
  platform::Platform system = system_platform(*job_lock);
  Report report = Report::open(system);
  report.record(args[1]);
  // What went to standard error reaches the console through its writer.
  (void)system.console.drain(system.clock, std::chrono::seconds(30));
  return 0;
}

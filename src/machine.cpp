#include "machine.h"

#include "http/loopback_ports.h"
#include "reporting/console_queue.h"

namespace tovikwap {

platform::Console& system_console() {
  // Never destroyed: a writer stuck on a reader that never reads must not
  // hold up the process's end.
  static platform::Console* const console = make_queued_console(platform::make_system_stream_writer()).release();
  return *console;
}

platform::Platform system_platform(platform::JobLock& job_lock) {
  using namespace platform;
  static http::LoopbackPorts local_ports(system_clock());
  static const auto launcher = make_system_launcher(system_console());
  static const auto dialogs = make_system_dialogs(system_console());
  return Platform{system_clock(),    system_filesystem(), system_process_list(), *launcher,
                  system_desktop(),  *dialogs,            system_console(),      system_subprocesses(),
                  job_lock,          local_ports,         system_file_encoding(), system_output_keeper()};
}

}  // namespace tovikwap

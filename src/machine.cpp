#include "machine.h"

#include "http/loopback_ports.h"

namespace tovikwap {

platform::Platform system_platform(platform::JobLock& job_lock) {
  using namespace platform;
  static http::LoopbackPorts local_ports(system_clock());
  return Platform{system_clock(),    system_filesystem(), system_process_list(), system_launcher(),
                  system_desktop(),  system_dialogs(),    system_console(),      system_subprocesses(),
                  job_lock,          local_ports,         system_file_encoding(), system_output_keeper()};
}

}  // namespace tovikwap

/*
 * Gathers the system implementations of the platform interfaces into one Platform; the job lock
 * alone is supplied by the caller.
 */
#include "platform/platform.h"

namespace tovikwap::platform {

Platform system_platform(JobLock& job_lock) {
  return Platform{system_clock(),    system_filesystem(), system_process_list(), system_launcher(),
                  system_desktop(),  system_dialogs(),    system_console(),      system_subprocesses(),
                  job_lock, system_local_ports(),  system_file_encoding(), system_output_keeper()};
}

}  // namespace tovikwap::platform

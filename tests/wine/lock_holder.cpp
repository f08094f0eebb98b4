// Takes the job lock NAME through make_job_lock (or, for --system, the lock
// every tovikwap process takes), signals the named event READY, then holds
// the lock until killed (or a minute passes).
//   lock_holder.exe NAME|--system READY

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>

#include "browser/endpoint.h"
#include "platform/job_lock.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  using tovikwap::platform::JobLock;
  const std::string name = std::strcmp(argv[1], "--system") != 0
                               ? std::string(argv[1])
                               : tovikwap::platform::job_lock_name(tovikwap::browser::kDebugPort);
  const std::unique_ptr<JobLock> lock = tovikwap::platform::make_job_lock(name);
  if (!lock->try_take().ok()) return 1;
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
  if (ready == nullptr || !SetEvent(ready)) return 3;
  Sleep(60000);
  return 0;
}

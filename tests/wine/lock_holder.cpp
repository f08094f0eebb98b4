// Takes the job lock NAME through make_job_lock, signals the named event
// READY, then holds the lock until killed (or a minute passes).
//   lock_holder.exe NAME READY

#include <windows.h>

#include "platform/job_lock.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto lock = tovikwap::platform::make_job_lock(argv[1]);
  const auto attempt = lock->try_take();
  if (!attempt || *attempt != tovikwap::platform::LockState::taken) return 1;
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
  if (ready == nullptr || !SetEvent(ready)) return 3;
  Sleep(60000);
  return 0;
}

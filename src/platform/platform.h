#pragma once

#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/desktop.h"
#include "platform/dialog.h"
#include "platform/filesystem.h"
#include "platform/job_lock.h"
#include "platform/launcher.h"
#include "platform/local_ports.h"
#include "platform/output_keeper.h"
#include "platform/process_list.h"
#include "platform/subprocess.h"

namespace tovikwap::platform {

// The facilities of the machine the program runs on, one interface each.
struct Platform {
  Clock& clock;
  FileSystem& files;
  ProcessList& processes;
  Launcher& launcher;
  Desktop& desktop;
  Dialogs& dialogs;
  Console& console;
  Subprocesses& subprocesses;
  JobLock& job_lock;
  LocalPorts& local_ports;
  // The encoding of the text files the program writes (errors.log).
  FileEncoding& file_encoding;
  OutputKeeper& output_keeper;
};

// The machine, with the job lock the program shares with the other tovikwap
// processes that use its browser.
Platform system_platform(JobLock& job_lock);

// How file paths are written on this platform: Windows paths use backslashes.
enum class PathStyle { posix, windows };
PathStyle native_path_style();

}  // namespace tovikwap::platform

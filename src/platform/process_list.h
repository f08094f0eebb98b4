#pragma once

#include <string>

#include "base/status.h"

namespace tovikwap::platform {

// The command lines of all running processes, as one text. The text is only
// ever searched for an ASCII marker, so its layout is free.
class ProcessList {
 public:
  virtual ~ProcessList() = default;
  // A failure when nothing could be listed.
  virtual Result<std::string> command_lines() = 0;
  // The same without this process's own command line, which carries
  // whatever its caller gave it (a text that names the marker is no
  // browser); a failure when no other process could be listed.
  virtual Result<std::string> others_command_lines() = 0;
};

ProcessList& system_process_list();

#ifndef _WIN32
// One line per process below a folder laid out as /proc, but for the
// process `skip_pid` names: its arguments from <pid>/cmdline, joined by
// spaces. A process that cannot be read (it ended meanwhile) gives an empty
// or shortened line.
std::string proc_command_lines(const std::string& proc_root, const std::string& skip_pid = "");
#endif

// Turns the raw bytes that the Windows listing tool writes into a pipe into
// text in which an ASCII marker can be found. The tool writes UTF-16LE (with
// or without a byte-order mark, sometimes with a stray CR before each LF) or
// text in the ANSI code page; dropping NUL and CR bytes serves all of them.
std::string decode_listing_output(const std::string& bytes);

}  // namespace tovikwap::platform

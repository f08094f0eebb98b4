/*
 * Builds the process listing from the numbered folders of /proc, one line for each.
 * proc_command_lines does the walk for both methods of the class, which differ only in the pid
 * they skip, and listed turns an empty result into a failure.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "platform/process_list.h"

namespace tovikwap::platform {
namespace {

// Plain reads, as a process may end while its file is read: the read then
// fails ("No such process"), and this process's line simply ends there.
std::string read_while_possible(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

class ProcProcessList final : public ProcessList {
 public:
  Result<std::string> command_lines() override { return listed(proc_command_lines("/proc")); }
  Result<std::string> others_command_lines() override {
    return listed(proc_command_lines("/proc", std::to_string(::getpid())));
  }

 private:
  static Result<std::string> listed(std::string text) {
    // Even an unreadable process adds a line end, so empty text means that no entry was visited at
    // all.
    if (text.empty()) return Status::failure("no process could be read in /proc");
    return text;
  }
};

}  // namespace

std::string proc_command_lines(const std::string& proc_root, const std::string& skip_pid) {
  std::string text;
  DIR* proc = ::opendir(proc_root.c_str());
  if (!proc) return text;
  while (const dirent* entry = ::readdir(proc)) {
    // The whole name is compared, so skipping 12 keeps 123; an empty skip_pid matches no entry.
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])) || entry->d_name == skip_pid) continue;
    std::string line = read_while_possible(proc_root + "/" + entry->d_name + "/cmdline");
    for (char& c : line) {
      // Arguments end in NUL in cmdline, so ls and -l come out as "ls -l " with a space at the
      // end.
      if (c == '\0') c = ' ';
    }
    text += line;
    text += '\n';
  }
  ::closedir(proc);
  return text;
}

ProcessList& system_process_list() {
  static ProcProcessList list;
  return list;
}

}  // namespace tovikwap::platform

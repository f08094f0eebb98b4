#include <dirent.h>

#include <cctype>
#include <fstream>
#include <iterator>

#include "platform/process_list.h"

namespace tovikwap::platform {
namespace {

// One line per process: its arguments from /proc/<pid>/cmdline, joined by
// spaces.
class ProcProcessList final : public ProcessList {
 public:
  std::string command_lines() override {
    std::string text;
    DIR* proc = ::opendir("/proc");
    if (!proc) return text;
    while (const dirent* entry = ::readdir(proc)) {
      if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
      std::ifstream file(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
      std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      for (char& c : line) {
        if (c == '\0') c = ' ';
      }
      text += line;
      text += '\n';
    }
    ::closedir(proc);
    return text;
  }
};

}  // namespace

ProcessList& system_process_list() {
  static ProcProcessList list;
  return list;
}

}  // namespace tovikwap::platform

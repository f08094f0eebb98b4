#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace tovikwap::platform {

// Standard output and standard error. Text inside the program is UTF-8; the
// console implementation writes it in the encoding the platform expects.
class Console {
 public:
  virtual ~Console() = default;
  // Writes the text and a line break to standard output and flushes it.
  virtual void out_line(std::string_view text) = 0;
  // The same on standard error.
  virtual void err_line(std::string_view text) = 0;
};

Console& system_console();

// The process's arguments as UTF-8, the program's name first.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// UTF-8 text in the encoding of files the program writes (the ANSI code page
// on Windows); a failure when a character has no form there.
Result<std::string> to_file_encoding(std::string_view utf8);

}  // namespace tovikwap::platform

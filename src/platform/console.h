#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace tovikwap::platform {

// Standard output and standard error. Text inside the program is UTF-8; the
// console implementation writes it in the encoding the platform expects. On
// Windows a console shows every character (the wide API); a pipe or a file
// gets the ANSI code page, its default character standing for what the code
// page lacks.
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

// Text in the encoding of the files the program writes.
struct FileText {
  std::string bytes;
  // False when a replacement stands in for part of the text: a character
  // the encoding has no form for, or bytes that were not UTF-8.
  bool exact = true;
};

// How the program's files are encoded: the ANSI code page on Windows, as
// the calling application reads the program's output there; UTF-8
// elsewhere. One encoding for the whole file, so what the encoding cannot
// hold becomes its replacement character (Windows: the code page's default
// character, never a look-alike of another letter).
class FileEncoding {
 public:
  virtual ~FileEncoding() = default;
  // UTF-8 text in the file's encoding; a failure only when the system
  // could not convert it at all.
  virtual Result<FileText> encode(std::string_view utf8) = 0;
};

FileEncoding& system_file_encoding();

}  // namespace tovikwap::platform

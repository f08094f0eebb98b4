#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "platform/clock.h"

namespace tovikwap::platform {

enum class Stream { out, err };

// Printed output that has not reached the reader yet.
struct PendingOutput {
  Stream stream = Stream::out;
  bool line = true;  // a line of ours (UTF-8), else another program's bytes
  std::string text;
  // How much of it the reader has taken already, in the units of what the
  // writer makes of it (bytes on a pipe or in a file).
  std::size_t written = 0;
  bool operator==(const PendingOutput&) const = default;
};

// Standard output and standard error. Text inside the program is UTF-8; the
// console implementation writes it in the encoding the platform expects. On
// Windows a console shows every character (the wide API); a pipe or a file
// gets the ANSI code page, its default character standing for what the code
// page lacks.
//
// Nothing that prints waits for the reader: what is printed joins one queue,
// in order, and a writer of its own hands it to the reader as fast as the
// reader takes it (the program's is reporting/console_queue.h over the
// system's StreamWriter). A caller that does not read its pipe stalls only
// that writer, never the job.
class Console {
 public:
  virtual ~Console() = default;
  // Writes the text and a line break to standard output.
  virtual void out_line(std::string_view text) = 0;
  // The same on standard error.
  virtual void err_line(std::string_view text) = 0;
  // What another program printed, passed on as it came.
  virtual void pass_on(Stream stream, std::string_view bytes) = 0;
  // Waits until everything printed so far has reached the reader, for as
  // long as the reader takes something at least once every `pause` on
  // `clock`. True when everything has.
  virtual bool drain(Clock& clock, std::chrono::milliseconds pause) = 0;
  // What has not reached the reader yet, in order; the part of it the reader
  // has taken is counted in `written`.
  virtual std::vector<PendingOutput> untaken() = 0;
  // Output that another process of this program left untaken joins the
  // queue, as if printed now, each part from where that process stopped.
  virtual void resume(std::vector<PendingOutput> output) = 0;
};

// Writes to the process's own standard streams, as the platform writes
// them; a write waits for as long as the reader makes it wait. Each writes a
// piece at a time, leaving out the first `skip` units of what it would
// write, and tells `wrote` of each piece the reader took. A piece is no
// larger than the system takes whole or not at all, so that what a process
// that ends mid-write tells as written is what the reader can have.
class StreamWriter {
 public:
  using Wrote = std::function<void(std::size_t)>;
  virtual ~StreamWriter() = default;
  virtual void line(Stream stream, std::string_view utf8, std::size_t skip, const Wrote& wrote) = 0;
  virtual void bytes(Stream stream, std::string_view bytes, std::size_t skip, const Wrote& wrote) = 0;
};

// The writer of this process's standard streams.
std::unique_ptr<StreamWriter> make_system_stream_writer();

// The process's arguments as UTF-8, the program's name first.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The value of one of the process's environment variables as UTF-8;
// nullopt when it is not set.
std::optional<std::string> environment_variable(const std::string& name);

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

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dialog.h"
#include "platform/job_lock.h"
#include "platform/platform.h"

namespace tovikwap {

inline constexpr const char* kErrorLogName = "errors.log";
inline constexpr const char* kDialogTitle = "Tovik Whatsapp";

// "16/12/2026 02:05:09 PM": day/month/year, 12-hour clock, English AM/PM.
std::string format_timestamp(const platform::LocalTime& time);

// One error record: timestamp, " :: ", the message, every line ending in
// CR LF. "%s" in the message is replaced by the argument only when one is
// given.
std::string format_record(const platform::LocalTime& time, std::string_view message,
                          const std::optional<std::string_view>& argument = std::nullopt);

// The three reporting channels: errors.log, standard output and the error
// dialog.
class Report {
 public:
  // log may be null when errors.log could not be opened; records then go to
  // standard error. Records are written to it in `encoding`. `job_lock` is
  // told of each line on standard output.
  Report(std::unique_ptr<platform::AppendFile> log, platform::FileEncoding& encoding, platform::Clock& clock,
         platform::Console& console, platform::Dialogs& dialogs, platform::JobLock& job_lock);

  // Opens errors.log in the working directory for appending, in the
  // system's file encoding; a failure to open it is told on standard error
  // and the run goes on.
  static Report open(platform::Platform& platform);

  // Appends one error record. A record that cannot be written is told on
  // standard error; the run goes on. A record that errors.log holds only
  // with replacement characters is written so, and told in full on standard
  // error as well.
  void record(std::string_view message);
  void record(std::string_view message, std::string_view argument);

  // A console line on standard output. Each line is how a job moves on: a
  // job that holds its turn at the browser tells the jobs in line for it
  // (JobLock::progressed, which tells nothing while the lock is not held).
  void line(std::string_view text);

  // The record "Error - <text>" and the console line "Error! <text>".
  void error(std::string_view text);

  // The modal error dialog.
  void showerror(const std::string& message);

  // Whether errors.log is open for appending; the failure says why not.
  Status log_open() const;

 private:
  void write(std::string_view message, const std::optional<std::string_view>& argument);

  std::unique_ptr<platform::AppendFile> log_;
  platform::FileEncoding& encoding_;
  platform::Clock& clock_;
  platform::Console& console_;
  platform::Dialogs& dialogs_;
  platform::JobLock& job_lock_;
  std::string open_failure_;
};

// Replaces the first "{}" in the text, as the console lines of the reports do.
std::string fill(std::string_view text, std::string_view value);

}  // namespace tovikwap

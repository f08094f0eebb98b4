/*
 * Formats error records and console lines and passes them to the log file, the console and the
 * error dialog. A record is stamped with the local time, encoded and appended; if the log is not
 * open or one of these steps fails, it is shown on standard error instead, and the caller gets no
 * failure back. Console lines also signal progress to the job lock. Opening returns a usable
 * object even when the log cannot be opened, and keeps the reason for later questions.
 */
#include "reporting/report.h"

#include <cstdio>

#include "base/text.h"

namespace tovikwap {
namespace {

std::string two_digits(int value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

}  // namespace

std::string format_timestamp(const platform::LocalTime& t) {
  // Hours 0 and 12 both leave 0 and show as 12, told apart by AM and PM; 14 shows as 02 PM.
  const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  char year[16];
  std::snprintf(year, sizeof year, "%04d", t.year);
  return two_digits(t.day) + "/" + two_digits(t.month) + "/" + year + " " + two_digits(hour12) + ":" +
         two_digits(t.minute) + ":" + two_digits(t.second) + (t.hour < 12 ? " AM" : " PM");
}

std::string format_record(const platform::LocalTime& time, std::string_view message,
                          const std::optional<std::string_view>& argument) {
  std::string text(message);
  if (argument) {
    // Only the first "%s" is replaced, as plain text and not by printf, so other percent signs in
    // the message or the argument stay as they are.
    const auto at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, *argument);
  }
  // Every line of the record ends in CR LF, whatever the message brought.
  return format_timestamp(time) + " :: " + with_crlf_lines(text);
}

// Text without "{}" comes back unchanged. Only the first pair is replaced, so calls can be nested:
// "{} of {}" filled with 3 and then 10 gives "3 of 10".
std::string fill(std::string_view text, std::string_view value) {
  std::string out(text);
  const auto at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// Only the log is owned; the other collaborators are held by reference and must outlive the
// report.
Report::Report(std::unique_ptr<platform::AppendFile> log, platform::FileEncoding& encoding, platform::Clock& clock,
               platform::Console& console, platform::Dialogs& dialogs, platform::JobLock& job_lock)
    : log_(std::move(log)),
      encoding_(encoding),
      clock_(clock),
      console_(console),
      dialogs_(dialogs),
      job_lock_(job_lock) {}

Report Report::open(platform::Platform& platform) {
  platform::FileEncoding& encoding = platform.file_encoding;
  platform::Clock& clock = platform.clock;
  platform::Console& console = platform.console;
  platform::Dialogs& dialogs = platform.dialogs;
  auto log = platform.files.open_append(platform::utf8_path(kErrorLogName));
  if (!log) {
    console.err_line(std::string("Cannot open ") + kErrorLogName + " for appending: " + log.status().message());
    Report report(nullptr, encoding, clock, console, dialogs, platform.job_lock);
    report.open_failure_ = log.status().message();
    return report;
  }
  return Report(std::move(*log), encoding, clock, console, dialogs, platform.job_lock);
}

void Report::record(std::string_view message) { write(message, std::nullopt); }

void Report::record(std::string_view message, std::string_view argument) { write(message, argument); }

void Report::write(std::string_view message, const std::optional<std::string_view>& argument) {
  const std::string record = format_record(clock_.local_time(), message, argument);
  // The closing CR LF is cut off for the console, as the text goes out through err_line; breaks
  // inside the message stay.
  std::string shown = record;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  const auto tell = [&](const std::string& what) { console_.err_line(what + ": " + shown); };
  const auto not_written = [&](const std::string& why) {
    tell("Could not write to " + std::string(kErrorLogName) + " (" + why + ")");
  };
  if (!log_) return not_written(std::string(kErrorLogName) + " is not open");
  const auto text = encoding_.encode(record);
  // The whole record is encoded before anything is appended, so one that cannot be encoded leaves
  // no partial line in the file.
  if (!text) return not_written(text.status().message());
  if (const Status written = log_->append(text->bytes); !written.ok()) {
    return not_written(written.message());
  }
  // The file keeps one encoding; standard error shows the record whole.
  if (!text->exact) tell(std::string(kErrorLogName) + " holds this record with replacement characters");
}

void Report::line(std::string_view text) {
  console_.out_line(text);
  job_lock_.progressed();
}

void Report::error(std::string_view text) {
  record(std::string("Error - ").append(text));
  line(std::string("Error! ").append(text));
}

Status Report::log_open() const {
  if (log_) return {};
  // The general wording serves a report that was constructed with a null log directly, where no
  // reason was kept.
  return Status::failure(open_failure_.empty() ? std::string("it could not be opened") : open_failure_);
}

void Report::showerror(const std::string& message) { dialogs_.show_error(kDialogTitle, message); }

}  // namespace tovikwap

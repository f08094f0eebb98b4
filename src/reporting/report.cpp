#include "reporting/report.h"

#include <cstdio>

#include "platform/text.h"

namespace tovikwap {
namespace {

std::string two_digits(int value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

}  // namespace

std::string format_timestamp(const platform::LocalTime& t) {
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
    const auto at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, *argument);
  }
  // Every line of the record ends in CR LF, whatever the message brought.
  return format_timestamp(time) + " :: " + platform::with_crlf_lines(text);
}

std::string fill(std::string_view text, std::string_view value) {
  std::string out(text);
  const auto at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

Report::Report(std::unique_ptr<platform::AppendFile> log, platform::Clock& clock, platform::Console& console,
               platform::Dialogs& dialogs)
    : log_(std::move(log)), clock_(clock), console_(console), dialogs_(dialogs) {}

Report Report::open(platform::Clock& clock, platform::Console& console, platform::Dialogs& dialogs) {
  auto log = platform::open_append_file(kErrorLogName);
  if (!log) {
    console.err_line(std::string("Cannot open ") + kErrorLogName + " for appending: " + log.status().message());
    return Report(nullptr, clock, console, dialogs);
  }
  return Report(std::move(*log), clock, console, dialogs);
}

void Report::record(std::string_view message) { write(message, std::nullopt); }

void Report::record(std::string_view message, std::string_view argument) { write(message, argument); }

void Report::write(std::string_view message, const std::optional<std::string_view>& argument) {
  const std::string record = format_record(clock_.local_time(), message, argument);
  std::string error;
  if (!log_) {
    error = std::string(kErrorLogName) + " is not open";
  } else if (const auto bytes = platform::to_file_encoding(record); !bytes) {
    error = bytes.status().message();
  } else if (const platform::Status written = log_->append(*bytes); !written.ok()) {
    error = written.message();
  } else {
    return;
  }
  std::string shown = record;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  console_.err_line("Could not write to " + std::string(kErrorLogName) + " (" + error + "): " + shown);
}

void Report::line(std::string_view text) { console_.out_line(text); }

void Report::showerror(const std::string& message) { dialogs_.show_error(kDialogTitle, message); }

}  // namespace tovikwap

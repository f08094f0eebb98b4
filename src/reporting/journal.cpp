/*
 * Keeps a job's outcomes as JSON lines in an append-only file and reads them back when the same
 * job is started again. Opening replays the file into a map keyed by recipient index, which
 * answers what an earlier run recorded. A second map starts as a copy of it and takes each new
 * outcome, so the closing counts cover earlier runs too. With no file open, the writing calls
 * return a default Status, and a recipient's outcome still enters the second map.
 */
#include "reporting/journal.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace tovikwap {
namespace {

using nlohmann::ordered_json;

// Indexed by the value of Recorded, so the order must match the enum: not_sent is 2 and gives
// "not_sent". Files already written hold these words; after a change to one, open skips the old
// lines that carry it.
constexpr const char* kStates[] = {"clicking", "sent", "not_sent", "unknown"};

std::optional<Recorded> state_named(const std::string& name) {
  // The bound repeats the table's length and must grow with it, or lines with a new state would be
  // skipped when read back.
  for (int i = 0; i < 4; ++i) {
    if (name == kStates[i]) return static_cast<Recorded>(i);
  }
  return std::nullopt;
}

// "2026-12-16T14:05:09", the machine's local time.
std::string timestamp(platform::Clock& clock) {
  const platform::LocalTime t = clock.local_time();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

}  // namespace

const char* name_of(Recorded state) { return kStates[static_cast<int>(state)]; }

const char* name_of(Reason reason) {
  switch (reason) {
    case Reason::none:
      return "none";
    case Reason::invalid_number:
      return "invalid_number";
    case Reason::refused:
      return "refused";
    case Reason::not_logged_in:
      return "not_logged_in";
    case Reason::unreachable:
      return "unreachable";
    case Reason::page_refused:
      return "page_refused";
    case Reason::not_confirmed:
      return "not_confirmed";
    case Reason::tab_gone:
      return "tab_gone";
    case Reason::browser_gone:
      return "browser_gone";
    case Reason::unresponsive:
      return "unresponsive";
    case Reason::failed:
      return "failed";
  }
  return "failed";
}

Journal Journal::open(platform::FileSystem& files, platform::Clock& clock, const std::string& path,
                      const std::string& job) {
  Journal journal;
  journal.clock_ = &clock;
  journal.path_ = path;
  journal.job_ = job;
  const auto text = files.read_file(platform::utf8_path(path));
  if (!text) {
    journal.problem_ = text.status();
    return journal;
  }
  // The Result tells whether the read failed, the optional inside it whether there was text at
  // all. Without text there is nothing to replay, and the file is still opened below.
  if (*text) {
    size_t from = 0;
    const std::string& lines = **text;
    while (from < lines.size()) {
      // Cutting at LF leaves the CR that write() adds on the piece; JSON takes it as whitespace.
      size_t end = lines.find('\n', from);
      if (end == std::string::npos) end = lines.size();
      // A line cut short by a run that was killed as it wrote is no record.
      const auto line = ordered_json::parse(lines.substr(from, end - from), nullptr, /*allow_exceptions=*/false);
      // Advanced before the checks that skip a line, so a skipped line cannot be read again for
      // ever. "a\nb" gives from = 2, then 4, which ends the loop.
      from = end + 1;
      // Start and end lines carry no index, so they drop out here, as do other jobs' lines.
      if (!line.is_object() || line.value("job", "") != job || !line.contains("index")) continue;
      const auto state = state_named(line.value("state", ""));
      if (!state || !line["index"].is_number_unsigned()) continue;
      // A later line for an index replaces the one before: "clicking" then "sent" leaves sent, and
      // "clicking" alone stays clicking.
      journal.earlier_[line["index"].get<std::uint64_t>()] = {line.value("number", ""), *state};
    }
  }
  journal.latest_ = journal.earlier_;
  auto file = files.open_append(platform::utf8_path(path), platform::Durability::on_disk);
  if (!file) {
    journal.problem_ = file.status();
    return journal;
  }
  journal.file_ = std::move(*file);
  return journal;
}

Journal Journal::failed(const std::string& path, Status why) {
  Journal journal;
  journal.path_ = path;
  journal.problem_ = std::move(why);
  return journal;
}

std::optional<Recorded> Journal::earlier(std::uint64_t index, const std::string& number) const {
  const auto it = earlier_.find(index);
  // The number must match too, so a record made for another number in the same place is not taken
  // for this recipient.
  if (it == earlier_.end() || it->second.first != number) return std::nullopt;
  return it->second.second;
}

Status Journal::write(const std::string& line) {
  if (!file_) return {};
  return file_->append(line + "\r\n");
}

Status Journal::started(const std::string& mode, std::optional<std::uint64_t> recipients) {
  if (!file_) return {};
  ordered_json line = {{"job", job_}, {"at", timestamp(*clock_)}, {"event", "start"}, {"mode", mode}};
  if (recipients) line["recipients"] = *recipients;
  return write(line.dump());
}

Status Journal::recipient(const RecipientLine& recorded) {
  // Noted before the append, so ended() counts this state even if its line could not be written.
  latest_[recorded.index] = {recorded.number, recorded.state};
  if (!file_) return {};
  ordered_json pieces = ordered_json::object();
  for (const auto& [name, state] : recorded.pieces) pieces[name] = name_of(state);
  ordered_json line = {{"job", job_},
                       {"at", timestamp(*clock_)},
                       {"index", recorded.index},
                       {"number", recorded.number},
                       {"state", name_of(recorded.state)},
                       {"pieces", pieces}};
  if (recorded.reason != Reason::none) line["reason"] = name_of(recorded.reason);
  return write(line.dump());
}

Status Journal::ended(std::optional<std::uint64_t> recipients) {
  if (!file_) return {};
  std::uint64_t sent = 0, not_sent = 0, not_known = 0;
  for (const auto& [index, last] : latest_) {
    switch (last.second) {
      case Recorded::sent:
        ++sent;
        break;
      case Recorded::not_sent:
        ++not_sent;
        break;
      case Recorded::clicking:
      case Recorded::unknown:
        ++not_known;
        break;
    }
  }
  ordered_json line = {{"job", job_},       {"at", timestamp(*clock_)}, {"event", "end"},
                       {"sent", sent},      {"not_sent", not_sent},     {"not_known", not_known}};
  // Both counts are unsigned, so the difference is held at 0 rather than wrapping: 10 recipients
  // with 7 recorded leave 3, and 5 with 7 leave 0.
  if (recipients) line["left"] = *recipients > latest_.size() ? *recipients - latest_.size() : 0;
  return write(line.dump());
}

}  // namespace tovikwap

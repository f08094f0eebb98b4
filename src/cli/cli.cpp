#include "cli/cli.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>

#include "base/text.h"
#include "platform/file_digest.h"
#include "product_version.h"
#include "run/check.h"
#include "run/runner.h"
#include "sending/locators.h"
#include "sending/message_text.h"

namespace tovikwap {
namespace {

// Counts are compared with argument positions only. A value past this
// limit is more than any command line can hold, so capping it there keeps
// every comparison exact without ever wrapping.
constexpr std::uint64_t kCountCap = std::uint64_t{1} << 40;

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole decimal number of 0 or more (leading zeros allowed), capped.
std::optional<std::uint64_t> whole_number(std::string_view text) {
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    value = std::min(kCountCap, value * 10 + static_cast<std::uint64_t>(c - '0'));
  }
  return value;
}

// The job's count: digits only, greater than 0.
std::optional<std::uint64_t> count_of(std::string_view text) {
  const auto value = whole_number(text);
  if (!value || *value == 0) return std::nullopt;
  return value;
}

bool valid_number(std::string_view text) { return text.size() == 10 && all_digits(text); }

// When a mode's job checks for the browser. A job that needs the browser
// checks before anything of it reaches the browser, and a job read and sent
// in pieces checks again before each piece, so a browser that stopped
// during the job is found before the next piece is sent.
enum class BrowserCheck {
  // Once, as soon as the count is read: nothing else of the command line
  // can spare the browser its check.
  before_reading,
  // After each piece is read whole, before it is sent or the next is read.
  after_each_piece,
};

// What reading one piece of a job's command line gave.
struct Piece {
  // The command line is wrong; the report is made.
  bool refused = false;
  // What to send now: a whole job, or one triple of a mixed mode.
  std::optional<Job> job;
  // Nothing of the command line is left to read.
  bool last = false;
  // Who a hand-off at this piece's check would leave unsent.
  JobProgress progress;
};

// Reads a job's command line piece by piece; the run_job loop checks for the
// browser and sends what each piece gives.
class JobReader {
 public:
  JobReader(Env& env, const std::vector<std::string>& args) : env_(env), args_(args), count_(count_of(args[2])) {}

  // One mode, the whole of what the command line knows of it: its word (the
  // job's first argument), when its browser check runs, the reader of its
  // pieces (piece 0 is read first, then 1, 2, ... until the last), and how
  // many recipients a job of `count` pieces has, as its outcome lines count
  // them. What a piece sends is the Job alternative its reader builds, which
  // send() takes.
  struct Mode {
    const char* word;
    BrowserCheck check;
    Piece (JobReader::*read)(std::uint64_t piece);
    std::uint64_t (JobReader::*recipients)(std::uint64_t count) const;
  };

  static const Mode* mode_named(std::string_view word) {
    static constexpr Mode kModes[] = {
        {"text", BrowserCheck::before_reading, &JobReader::text, &JobReader::one_each},
        {"file", BrowserCheck::after_each_piece, &JobReader::file, &JobReader::one},
        {"file_multiple", BrowserCheck::after_each_piece, &JobReader::file_group, &JobReader::distinct_numbers},
        {"mix", BrowserCheck::after_each_piece, &JobReader::mix_triple, &JobReader::one_each},
        {"mix_combined", BrowserCheck::after_each_piece, &JobReader::mix_combined_triple, &JobReader::one_each},
    };
    for (const Mode& mode : kModes) {
      if (word == mode.word) return &mode;
    }
    return nullptr;
  }

  // Who a hand-off before anything is read would leave unsent.
  JobProgress progress_before_reading() const { return {count_, 0}; }

  // How many recipients the job has, when its count is one.
  std::optional<std::uint64_t> recipients(const Mode& mode) const {
    if (!count_) return std::nullopt;
    return (this->*mode.recipients)(*count_);
  }

 private:
  // The whole job: its pairs of number and message.
  Piece text(std::uint64_t) {
    const auto& n = count_;
    if (!n) return fail("Please provide correct number of text messages!");
    TextJob job;
    for (std::uint64_t index = 3; index < 2 + 2 * *n; index += 2) {
      if (!has(index)) return missing(index, "a phone number");
      if (!valid_number(args_[index])) return number_report();
      if (!has(index + 1)) return missing(index + 1, "a text message");
      job.messages.push_back({kCountryCode + args_[index], args_[index + 1]});
    }
    return {.refused = false, .job = std::move(job), .last = true, .progress = progress_before_reading()};
  }

  // The whole job: one number and its files.
  Piece file(std::uint64_t) {
    const auto& n = count_;
    if (!n) return files_count_report();
    if (args_.size() - 1 < *n + 3) {
      env_.report.record("Error - Please provide full path for %s file(s)!", args_[2]);
      env_.report.line(fill("Error! Please provide full path for {} file(s)!", args_[2]));
      return refused();
    }
    FileJob job{.number = kCountryCode + args_[3], .paths = {}};
    for (std::uint64_t index = 4; index <= *n + 3; ++index) {
      const auto path = checked_path(args_[index]);
      if (!path) return refused();
      job.paths.push_back(*path);
    }
    if (!valid_number(args_[3])) return number_report();
    return {.refused = false, .job = std::move(job), .last = true, .progress = {1, 0}};
  }

  // One group (number, file count, files); the whole job comes with the
  // last group, sent as one.
  Piece file_group(std::uint64_t group) {
    const auto& n = count_;
    if (!n) return files_count_report();
    if (!has(position_ - 1)) return missing(position_ - 1, "a phone number");
    if (!has(position_)) return missing(position_, "a file count");
    const auto m = whole_number(args_[position_]);
    if (!m) {
      const std::string at = std::to_string(position_);
      env_.report.record("Error - Please provide a valid file count at argument %s!", at);
      env_.report.line(fill("Error! Please provide a valid file count at argument {}!", at));
      return refused();
    }
    std::vector<std::string>& paths = groups_.fresh_list(kCountryCode + args_[position_ - 1]);
    for (std::uint64_t index = position_ + 1; index <= position_ + *m; ++index) {
      if (!has(index)) return missing(index, "a file path");
      const auto path = checked_path(args_[index]);
      if (!path) return refused();
      paths.push_back(*path);
    }
    if (!valid_number(args_[position_ - 1])) return number_report();
    position_ += *m + 2;
    // A number given again is one recipient: counted once, at the first group.
    if (group == 0) recipients_ = distinct_numbers(*n);
    Piece piece{.refused = false, .job = std::nullopt, .last = false, .progress = {recipients_, 0}};
    if (group + 1 == *n) {
      piece.job = std::move(groups_);
      piece.last = true;
    }
    return piece;
  }

  Piece mix_triple(std::uint64_t triple) { return mixed(triple, false); }
  Piece mix_combined_triple(std::uint64_t triple) { return mixed(triple, true); }

  // One triple (number, message, file), sent before the next is read: a
  // wrong triple further on leaves those before it sent.
  Piece mixed(std::uint64_t triple, bool combined) {
    const auto& n = count_;
    if (!n) return files_count_report();
    const std::uint64_t at = 3 * (triple + 1);
    if (!has(at)) return missing(at, "a phone number");
    if (!has(at + 1)) return missing(at + 1, "a message");
    if (!has(at + 2)) return missing(at + 2, "a file path");
    const std::string& number = args_[at];
    const auto path = checked_path(args_[at + 2]);
    if (!path) return refused();
    if (!valid_number(number)) return number_report();
    return {.refused = false,
            .job = MixTriple{kCountryCode + number, *path, read_message(args_[at + 1]), combined, triple},
            .last = triple + 1 == *n,
            .progress = {*n, triple}};
  }

  bool has(std::uint64_t index) const { return index < args_.size(); }

  // A job of one recipient, or of one recipient per piece.
  std::uint64_t one(std::uint64_t) const { return 1; }
  std::uint64_t one_each(std::uint64_t count) const { return count; }

  // The recipients of a file_multiple job of `groups` groups, as its outcome
  // lines will count them: a number given again is one recipient. Where the
  // command line does not hold the whole layout, the count it gives.
  std::uint64_t distinct_numbers(std::uint64_t groups) const {
    std::set<std::string> numbers;
    std::uint64_t position = 4;
    for (std::uint64_t group = 0; group < groups; ++group) {
      const auto m = has(position) ? whole_number(args_[position]) : std::nullopt;
      if (!m) return groups;
      numbers.insert(args_[position - 1]);
      position += *m + 2;
    }
    if (position - 2 >= args_.size()) return groups;
    return numbers.size();
  }

  // The path in the system's full form, as the browser's file input takes
  // it, when it names a regular file; the file checked is the file sent.
  // Otherwise nullopt, after the report. A line break would split the path
  // into two entries of the file input. A file the browser cannot open (a
  // path too long for Chrome on Windows) is its recipient's refusal alone,
  // told at the recipient's turn.
  std::optional<std::string> checked_path(const std::string& path) {
    if (path.find_first_of("\r\n") != std::string::npos || !is_absolute_path(path)) {
      wrong_path_report();
      return std::nullopt;
    }
    std::string full = env_.platform.files.full_path(path);
    if (!env_.platform.files.is_regular_file(platform::utf8_path(full))) {
      wrong_path_report();
      return std::nullopt;
    }
    return full;
  }

  static Piece refused() { return {.refused = true, .job = std::nullopt, .last = false, .progress = {}}; }

  Piece fail(const std::string& text) {
    env_.report.error(text);
    return refused();
  }

  Piece files_count_report() { return fail("Please provide correct number of files!"); }
  Piece number_report() { return fail("Please provide valid phone number!"); }

  void wrong_path_report() {
    env_.report.record("Error - Wrong filepath given!");
    env_.report.line("Error! Wrong filepath found!");
  }

  Piece missing(std::uint64_t index, const std::string& what) {
    const std::string at = std::to_string(index);
    env_.report.record("Error - Argument %s is missing: " + what + " was expected!", at);
    env_.report.line(fill("Error! Argument {} is missing: ", at) + what + " was expected!");
    return refused();
  }

  Env& env_;
  const std::vector<std::string>& args_;
  // The job's count (args[2]), when it is one.
  const std::optional<std::uint64_t> count_;
  // file_multiple: where the next group starts (at its file count), its
  // recipients, and the groups read so far.
  std::uint64_t position_ = 4;
  std::uint64_t recipients_ = 0;
  FileMultipleJob groups_;
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool is_absolute_path(std::string_view path) {
  std::string_view rest = path;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    rest = path.substr(2);
  } else if (path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2])) {
    // "\\server\share": the prefix ends before the separator after the share.
    const size_t server_end = path.find_first_of("/\\", 2);
    if (server_end != std::string_view::npos && server_end + 1 < path.size() &&
        !is_separator(path[server_end + 1])) {
      const size_t share_end = path.find_first_of("/\\", server_end + 1);
      rest = share_end == std::string_view::npos ? std::string_view() : path.substr(share_end);
    }
  }
  return !rest.empty() && is_separator(rest[0]);
}

namespace {

// The words that are no job are read before the job's checks, the dialog for
// too few arguments among them.
int run(Runner& runner, const std::vector<std::string>& args) {
  if (args.size() >= 2 && args[1] == "--version") {
    runner.env.report.line(std::string("tovikwap ") + TOVIKWAP_VERSION + " (build " +
                           std::to_string(runner.env.locator_set.build) + ")");
    return 0;
  }
  if (args.size() >= 2 && ascii_lower(args[1]) == "check") return check(runner) ? 0 : 1;
  // A job stands in the line for the browser from its first moment, so that
  // jobs are served in the order their processes started: one that reads its
  // command line, or waits for its turn to look at the browser, is already
  // seen by the jobs started after it.
  if (args.size() >= 4) (void)runner.env.platform.job_lock.join();
  // A job with locators other than those meant would find nothing or the
  // wrong controls: none runs until the file is mended.
  if (const Status& locators = runner.env.locator_set.problem; !locators.ok() && args.size() >= 4) {
    runner.env.report.error(std::string("Cannot use the ") + kLocatorOverrideFile +
                            " beside the program: " + locators.message() + "; nothing was sent");
    return 0;
  }
  // A job whose journal cannot be kept could send again what an earlier run
  // sent, or leave no trace of what it sends.
  if (const Journal& journal = runner.env.journal; !journal.problem().ok() && args.size() >= 4) {
    runner.env.report.error("Cannot use the journal " + journal.path() + " (" + kJournalVariable +
                            "): " + journal.problem().message() + "; nothing was sent");
    return 0;
  }
  run_job(runner, args);
  return 0;
}

}  // namespace

Journal open_job_journal(platform::Platform& platform, const std::string& path, const std::vector<std::string>& args) {
  std::string command_line;
  for (size_t i = 1; i < args.size(); ++i) {
    command_line += args[i];
    command_line += '\0';
  }
  const auto digest = platform::sha256_hex(command_line);
  if (!digest) return Journal::failed(path, digest.status());
  return Journal::open(platform.files, platform.clock, path, *digest);
}

int start(Runner& runner, const std::vector<std::string>& args) {
  if (args.size() == 2 && args[1] == platform::kKeepOutputWord) {
    keep_output(runner.env);
    return 0;
  }
  // Started by WMI outside the jobs of a run that hands over to the login
  // script: that run reports what happens.
  if (args.size() == 5 && args[1] == platform::kRelayScriptWord) {
    return runner.env.platform.launcher.relay_script(args[2], args[3], args[4]).ok() ? 0 : 1;
  }
  const int status = run(runner, args);
  finish_run(runner);
  return status;
}

namespace {

// Checks for the browser where the mode's row says and sends each piece as
// it is read, until the last, a refused one or the hand-off.
void send_pieces(Runner& runner, JobReader& reader, const JobReader::Mode& mode) {
  if (mode.check == BrowserCheck::before_reading &&
      before_browser_step(runner, reader.progress_before_reading()) == Flow::stop) {
    return;
  }
  for (std::uint64_t index = 0;; ++index) {
    Piece piece = (reader.*mode.read)(index);
    if (piece.refused) return;
    if (mode.check == BrowserCheck::after_each_piece && before_browser_step(runner, piece.progress) == Flow::stop) {
      return;
    }
    if (piece.job) deliver(runner, *piece.job);
    if (piece.last) return;
  }
}

}  // namespace

void run_job(Runner& runner, const std::vector<std::string>& args) {
  Env& env = runner.env;
  if (args.size() < 4) {
    env.report.showerror("Unauthorised User!");
    return;
  }
  const JobReader::Mode* mode = JobReader::mode_named(ascii_lower(args[1]));
  if (!mode) {
    env.report.line("Error! First argument should be text/file/mix/file_multiple !");
    return;
  }
  JobReader reader(env, args);
  const auto recipients = reader.recipients(*mode);
  if (const Status noted = env.journal.started(mode->word, recipients); !noted.ok()) {
    env.report.error("Cannot write the journal " + env.journal.path() + ": " + noted.message() +
                     "; nothing was sent");
    return;
  }
  send_pieces(runner, reader, *mode);
  if (const Status noted = env.journal.ended(recipients); !noted.ok()) {
    env.report.record("Error - The journal " + env.journal.path() + " could not record the end of the job: " +
                      noted.message());
  }
}

}  // namespace tovikwap

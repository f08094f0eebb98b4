#include "cli/cli.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>

#include "platform/text.h"
#include "product_version.h"
#include "sending/locators.h"
#include "sending/message_text.h"
#include "session/check.h"
#include "session/session.h"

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

class Validator {
 public:
  Validator(Runner& runner, const std::vector<std::string>& args) : runner_(runner), env_(runner.env), args_(args) {}

  void run() {
    if (args_.size() < 4) {
      env_.report.showerror("Unauthorised User!");
      return;
    }
    static constexpr Mode kModes[] = {
        {"text", &Validator::text},
        {"file", &Validator::file},
        {"file_multiple", &Validator::file_multiple},
        {"mix", &Validator::mix},
        {"mix_combined", &Validator::mix_combined},
    };
    const std::string mode = platform::ascii_lower(args_[1]);
    for (const Mode& known : kModes) {
      if (mode == known.word) return (this->*known.read)();
    }
    env_.report.line("Error! First argument should be text/file/mix/file_multiple !");
  }

 private:
  // A job's first argument and the reader of the rest.
  struct Mode {
    const char* word;
    void (Validator::*read)();
  };

  void text() {
    const auto n = count_of(args_[2]);
    if (check_browser(runner_, {n}) == Flow::stop) return;
    if (!n) return fail("Please provide correct number of text messages!");
    TextJob job;
    for (std::uint64_t index = 3; index < 2 + 2 * *n; index += 2) {
      if (!has(index)) return missing(index, "a phone number");
      if (!valid_number(args_[index])) return number_report();
      if (!has(index + 1)) return missing(index + 1, "a text message");
      job.messages.push_back({kCountryCode + args_[index], args_[index + 1]});
    }
    deliver(runner_, job);
  }

  void file() {
    const auto n = count_of(args_[2]);
    if (!n) return files_count_report();
    if (args_.size() - 1 < *n + 3) {
      env_.report.record("Error - Please provide full path for %s file(s)!", args_[2]);
      env_.report.line(fill("Error! Please provide full path for {} file(s)!", args_[2]));
      return;
    }
    FileJob job{.number = kCountryCode + args_[3], .paths = {}};
    for (std::uint64_t index = 4; index <= *n + 3; ++index) {
      const auto path = checked_path(args_[index]);
      if (!path) return;
      job.paths.push_back(*path);
    }
    if (!valid_number(args_[3])) return number_report();
    if (check_browser(runner_, {1}) == Flow::stop) return;
    deliver(runner_, job);
  }

  void file_multiple() {
    const auto n = count_of(args_[2]);
    if (!n) return files_count_report();
    FileMultipleJob job;
    std::uint64_t position = 4;  // the first group's file count
    for (std::uint64_t group = 0; group < *n; ++group) {
      if (!has(position - 1)) return missing(position - 1, "a phone number");
      if (!has(position)) return missing(position, "a file count");
      const auto m = whole_number(args_[position]);
      if (!m) {
        const std::string at = std::to_string(position);
        env_.report.record("Error - Please provide a valid file count at argument %s!", at);
        env_.report.line(fill("Error! Please provide a valid file count at argument {}!", at));
        return;
      }
      std::vector<std::string>& paths = job.fresh_list(kCountryCode + args_[position - 1]);
      for (std::uint64_t index = position + 1; index <= position + *m; ++index) {
        if (!has(index)) return missing(index, "a file path");
        const auto path = checked_path(args_[index]);
        if (!path) return;
        paths.push_back(*path);
      }
      if (!valid_number(args_[position - 1])) return number_report();
      if (check_browser(runner_, {distinct_numbers(*n)}) == Flow::stop) return;
      position += *m + 2;
    }
    deliver(runner_, job);
  }

  void mix() { return mixed(false); }
  void mix_combined() { return mixed(true); }

  void mixed(bool combined) {
    const auto n = count_of(args_[2]);
    if (!n) return files_count_report();
    for (std::uint64_t triple = 1; triple <= *n; ++triple) {
      const std::uint64_t at = 3 * triple;
      if (!has(at)) return missing(at, "a phone number");
      if (!has(at + 1)) return missing(at + 1, "a message");
      if (!has(at + 2)) return missing(at + 2, "a file path");
      const std::string& number = args_[at];
      const auto path = checked_path(args_[at + 2]);
      if (!path) return;
      if (!valid_number(number)) return number_report();
      if (check_browser(runner_, {*n, triple - 1}) == Flow::stop) return;
      const MixTriple job{kCountryCode + number, *path, read_message(args_[at + 1]), combined};
      deliver(runner_, job);
    }
  }

  bool has(std::uint64_t index) const { return index < args_.size(); }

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
    if (!env_.platform.files.is_regular_file(full)) {
      wrong_path_report();
      return std::nullopt;
    }
    return full;
  }

  // Reports the error; the run ends with it.
  void fail(const std::string& text) {
    env_.report.error(text);
  }

  void files_count_report() { return fail("Please provide correct number of files!"); }
  void number_report() { return fail("Please provide valid phone number!"); }

  void wrong_path_report() {
    env_.report.record("Error - Wrong filepath given!");
    env_.report.line("Error! Wrong filepath found!");
  }

  void missing(std::uint64_t index, const std::string& what) {
    const std::string at = std::to_string(index);
    env_.report.record("Error - Argument %s is missing: " + what + " was expected!", at);
    env_.report.line(fill("Error! Argument {} is missing: ", at) + what + " was expected!");
  }

  Runner& runner_;
  Env& env_;
  const std::vector<std::string>& args_;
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
  if (args.size() >= 2 && platform::ascii_lower(args[1]) == "check") return check(runner) ? 0 : 1;
  // A job with locators other than those meant would find nothing or the
  // wrong controls: none runs until the file is mended.
  if (const platform::Status& locators = runner.env.locator_set.problem; !locators.ok() && args.size() >= 4) {
    runner.env.report.error(std::string("Cannot use the ") + kLocatorOverrideFile +
                            " beside the program: " + locators.message() + "; nothing was sent");
    return 0;
  }
  run_job(runner, args);
  return 0;
}

}  // namespace

int start(Runner& runner, const std::vector<std::string>& args) {
  const int status = run(runner, args);
  finish_run(runner.env);
  return status;
}

void run_job(Runner& runner, const std::vector<std::string>& args) { Validator(runner, args).run(); }

}  // namespace tovikwap

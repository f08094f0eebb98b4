#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"
#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/filesystem.h"

namespace tovikwap {

// The environment variable that names the job's journal file; unset, the
// job keeps none. The command line stays as it is.
inline constexpr const char* kJournalVariable = "TOVIKWAP_JOURNAL";

// What the journal says of a recipient, or of one piece of what it is sent.
enum class Recorded {
  clicking,  // a send click is about to be made; what follows tells its result
  sent,
  not_sent,
  unknown,   // it may have gone: check the chat before sending it again
};

// Why a recipient was not sent, or is not known to be, for a program to read.
enum class Reason {
  none,
  invalid_number,  // the web client says the number is invalid
  refused,         // the program refused what it was given (an empty text, a file gone, ...)
  not_logged_in,   // the web client shows no logged-in client
  unreachable,     // the call could not reach the browser or its tab
  page_refused,    // the page did not act on the send, or something else stood in the box
  not_confirmed,   // the send click reached the page, and what it sent could not be shown
  tab_gone,        // the web client's tab went away and could not be brought back
  browser_gone,    // the browser went away and did not come back
  unresponsive,    // the browser stopped answering
  failed,          // another failure of the page or of the program's steps
};

const char* name_of(Recorded state);
const char* name_of(Reason reason);

// One recipient's state, with each piece's.
struct RecipientLine {
  // The recipient's place in the job, from 0: the pair, triple or group of
  // the command line (a file_multiple number given again counts once, in its
  // first place).
  std::uint64_t index = 0;
  std::string number;  // the full number
  Recorded state = Recorded::not_sent;
  // Each piece by its name ("message", "file", "files", "caption").
  std::vector<std::pair<std::string, Recorded>> pieces;
  Reason reason = Reason::none;
};

// The job's journal: a JSON Lines file a program reads for each recipient's
// outcome, and by which the same job started again goes on where the last
// run ended without sending anything twice. Every line names the job by its
// identity, a digest of its command line, so one file may hold several
// jobs. Each line is written and flushed to the disk before the step it
// records: "clicking" before every send click, the recipient's state after.
class Journal {
 public:
  // None: it records nothing and remembers nothing.
  Journal() = default;

  // The journal in the file at `path` for the job `job`, with what earlier
  // runs of that job recorded in it; `problem` says why it cannot be kept.
  static Journal open(platform::FileSystem& files, platform::Clock& clock, const std::string& path,
                      const std::string& job);

  // A journal at `path` that cannot be kept, for `why`.
  static Journal failed(const std::string& path, Status why);

  // Whether a file is kept.
  bool kept() const { return file_ != nullptr; }
  // The file, and why it cannot be kept: no job runs then.
  const std::string& path() const { return path_; }
  const Status& problem() const { return problem_; }

  // What an earlier run of this job recorded last for the recipient at
  // `index` with `number`, if anything: "clicking" when that run ended
  // before it could tell the click's result.
  std::optional<Recorded> earlier(std::uint64_t index, const std::string& number) const;

  // The job begins: its mode and how many recipients it has, when known.
  Status started(const std::string& mode, std::optional<std::uint64_t> recipients);
  Status recipient(const RecipientLine& line);
  // The job ends: how many of its recipients were sent, not sent and not
  // known (earlier runs' included), and how many got no outcome.
  Status ended(std::optional<std::uint64_t> recipients);

 private:
  Status write(const std::string& line);

  platform::Clock* clock_ = nullptr;
  std::unique_ptr<platform::AppendFile> file_;
  std::string path_;
  std::string job_;
  Status problem_{};
  // The last state of each recipient, with its number: from earlier runs
  // in `earlier_`, from every run in `latest_`.
  std::map<std::uint64_t, std::pair<std::string, Recorded>> earlier_, latest_;
};

}  // namespace tovikwap

#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "platform/console.h"

namespace tovikwap::platform {

// The word that makes the program a keeper of another run's output.
inline constexpr const char* kKeepOutputWord = "--keep-output";

// A caller that reads our standard output only once the process has ended
// (waiting for the end first, the common pattern of .NET's Process) can take
// no more than a pipe's buffer from a process that waits for it: what a run
// printed past that would be lost. The keeper is a process of this program,
// started with kKeepOutputWord, that holds our standard output and error
// after we end and hands the caller what it had not taken, as it reads; the
// caller sees the end of the output when the keeper ends.
class OutputKeeper {
 public:
  // The longest a handing-over to the keeper may take.
  static constexpr std::chrono::seconds kHandOverLimit{10};

  virtual ~OutputKeeper() = default;
  // Starts a keeper with our standard output and error and gives it
  // `output`; ok once it holds all of it, and this process may end.
  virtual Status keep(const std::vector<PendingOutput>& output) = 0;
  // In the keeper: the output the run that started it gave it.
  virtual Result<std::vector<PendingOutput>> take() = 0;
};

OutputKeeper& system_output_keeper();

// The output as the keeper reads it from its standard input, and back.
std::string encode_pending(const std::vector<PendingOutput>& output);
Result<std::vector<PendingOutput>> decode_pending(std::string_view bytes);

}  // namespace tovikwap::platform

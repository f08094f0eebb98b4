#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "job.h"
#include "run/runner.h"

namespace tovikwap {

// Runs the job that the command line gives, or answers a word that is no
// job ("--version", or "check": what jobs need) in the mode's place, or
// keeps another run's output (platform::kKeepOutputWord); args[0] is the
// program's name. Answers the exit status: 0 after every job, 1 after a
// check that found a requirement unmet.
int start(Runner& runner, const std::vector<std::string>& args);

// Reads the job's command line piece by piece as its mode lays it out,
// checks for the browser at the point the mode's table row names, and hands
// each piece ready to send to deliver().
void run_job(Runner& runner, const std::vector<std::string>& args);

// The journal at `path` (named by kJournalVariable) for the job that the
// command line gives: the job's identity is a digest of its arguments after
// the program's name, so the same command line is the same job.
Journal open_job_journal(platform::Platform& platform, const std::string& path, const std::vector<std::string>& args);

// Absolute as on Windows: after an optional drive ("C:") or network share
// ("\\server\share") prefix, the path begins with a slash or backslash.
bool is_absolute_path(std::string_view path);

}  // namespace tovikwap

#pragma once

#include <optional>
#include <string>

#include "env.h"
#include "job.h"
#include "webdriver/session.h"

namespace tovikwap {

// What a job learns about the browser that outlives one session.
struct BrowserState {
  // Set when the browser stopped answering, with the reason: the job's later
  // recipients then fail at once instead of waiting again.
  std::optional<std::string> stopped_answering;
};

// The session a call sends through, and what the job knows of its browser.
struct Page {
  Env& env;
  webdriver::Session& driver;
  BrowserState& browser;
};

// Each prints one outcome line per recipient: "success" only when the
// recipient's message or files left the web client, else "error". A file
// job that ends in "error" stops the run; the others go on.
Flow send(Page& page, const TextJob& job);
Flow send(Page& page, const FileJob& job);
Flow send(Page& page, const FileMultipleJob& job);
Flow send(Page& page, const MixTriple& triple);

}  // namespace tovikwap

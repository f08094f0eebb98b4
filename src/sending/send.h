#pragma once

#include "env.h"
#include "job.h"
#include "sending/webclient.h"

namespace tovikwap {

// Each prints one outcome line per recipient: "success" only when the
// recipient's message or files left the web client, else "error". A file
// job that ends in "error" stops the run; the others go on.
Flow send(Page& page, const TextJob& job);
Flow send(Page& page, const FileJob& job);
Flow send(Page& page, const FileMultipleJob& job);
Flow send(Page& page, const MixTriple& triple);

}  // namespace tovikwap

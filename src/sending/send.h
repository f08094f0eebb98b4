#pragma once

#include "env.h"
#include "job.h"
#include "sending/webclient.h"

namespace tovikwap {

// Each prints one outcome line per recipient: "success" only when the
// recipient's message or files left the web client, else "error".
void send(Page& page, const TextJob& job);
void send(Page& page, const FileJob& job);
void send(Page& page, const FileMultipleJob& job);
void send(Page& page, const MixTriple& triple);

}  // namespace tovikwap

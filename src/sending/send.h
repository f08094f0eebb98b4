#pragma once

#include "env.h"
#include "job.h"
#include "sending/webclient.h"

namespace tovikwap {

// Sends the job in its mode's steps, with its mode's wordings. Prints one
// outcome line per recipient: "success" only when the recipient's message or
// files left the web client, else "error".
void send(Page& page, const Job& job);

}  // namespace tovikwap

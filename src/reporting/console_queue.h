#pragma once

#include <memory>

#include "platform/console.h"

namespace tovikwap {

// The program's Console: what is printed joins one queue, which a thread of
// its own hands to `writer` as fast as the reader takes it.
std::unique_ptr<platform::Console> make_queued_console(std::unique_ptr<platform::StreamWriter> writer);

}  // namespace tovikwap

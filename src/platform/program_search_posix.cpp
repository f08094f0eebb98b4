/*
 * Reads PATH from the environment, with an unset variable answered as empty.
 */
#include <cstdlib>

#include "platform/program_search.h"

namespace tovikwap::platform {

std::string path_variable() {
  const char* value = std::getenv("PATH");
  return value ? value : "";
}

}  // namespace tovikwap::platform

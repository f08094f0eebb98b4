/*
 * Reads PATH as UTF-16 and hands it on as UTF-8, empty when unset.
 */
#include "platform/program_search.h"
#include "platform/win32_util.h"

namespace tovikwap::platform {

std::string path_variable() {
  return win32::narrow(win32::environment_variable(L"PATH").value_or(std::wstring()));
}

}  // namespace tovikwap::platform

#include "cli/cli.h"
#include "drivers/manager.h"
#include "http/loopback_client.h"
#include "sending/locators.h"
#include "session/session.h"

int main(int argc, char** argv) {
  using namespace tovikwap;
  platform::Platform system = platform::system_platform();
  // errors.log is open before the command line is read.
  Report report = Report::open(system);
  const auto args = platform::command_line_arguments(argc, argv);
  const auto drivers = drivers::make_driver_manager(system);
  const auto sessions = make_session_opener(system, http::make_loopback_client());
  const LocatorSet locators = load_locators(system.files, TOVIKWAP_BUILD);
  Env env{system, report, locators};
  Runner runner{env, *drivers, *sessions};
  return start(runner, args);
}

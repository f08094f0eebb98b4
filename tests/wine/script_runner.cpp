// Runs the login script NAME through the program's launcher and ends: 0 once
// it has run, 1 with the reason on standard error.
//   script_runner.exe NAME

#include <chrono>
#include <cstdio>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/launcher.h"

int main(int argc, char** argv) {
  using namespace tovikwap::platform;
  if (argc != 2) return 2;
  const auto ran = system_launcher().run_and_wait(argv[1]);
  // What the script printed reaches our caller through the console's writer.
  (void)system_console().drain(system_clock(), std::chrono::seconds(30));
  if (ran.ok()) return 0;
  std::fprintf(stderr, "%s\n", ran.message().c_str());
  return 1;
}

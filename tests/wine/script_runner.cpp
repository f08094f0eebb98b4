// Runs the login script NAME through the program's launcher and ends: 0 once
// it has run, 1 with the reason on standard error.
//   script_runner.exe NAME

#include <cstdio>

#include "platform/launcher.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto ran = tovikwap::platform::system_launcher().run_and_wait(argv[1]);
  if (ran.ok()) return 0;
  std::fprintf(stderr, "%s\n", ran.message().c_str());
  return 1;
}

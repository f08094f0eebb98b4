// Writes the scripts the program runs in the page to a JSON file, for
// test_page_scripts.py to run in a real page. Taken from the linked program
// rather than parsed out of the sources: the test runs the very text the
// program sends, however a script is spelled or wherever it moves, and a
// script renamed or removed fails the build here instead of a test reading
// nothing.
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "sending/locator_check.h"
#include "sending/webclient.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: page_scripts OUTPUT.json\n";
    return 2;
  }
  namespace scripts = tovikwap::page_scripts;
  const nlohmann::json table = {
      {"mark_document", scripts::kMarkDocument},
      {"carries_mark", scripts::kCarriesMark},
      {"look", scripts::kLook},
      {"answers", scripts::kAnswers},
      {"compile_locators", tovikwap::kCompileLocatorsScript},
  };
  std::ofstream out(argv[1], std::ios::binary);
  out << table.dump(2) << '\n';
  out.close();
  if (!out) {
    std::cerr << "page_scripts: cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}

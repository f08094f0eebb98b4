// One of the two writers of the append test: waits for the start signal (a
// named event), then appends the same record COUNT times to the file through
// open_append_file.
//   append_writer.exe PATH LETTER COUNT EVENT

#include <windows.h>

#include <cstdlib>
#include <string>

#include "append_records.h"
#include "platform/append_file.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  auto opened = tovikwap::platform::open_append_file(argv[1], tovikwap::platform::Durability::cached);
  if (!opened) return 1;
  auto& file = *opened;
  const std::string record = tovikwap::testing::concurrent_append_record(argv[2][0]);
  HANDLE start = OpenEventA(SYNCHRONIZE, FALSE, argv[4]);
  if (start == nullptr || WaitForSingleObject(start, 30000) != WAIT_OBJECT_0) return 3;
  for (int i = std::atoi(argv[3]); i > 0; --i) {
    if (!file->append(record).ok()) return 1;
  }
  return 0;
}

// Standard output and error through pipes: the ANSI code page (Windows-1252
// in the test prefix), never a look-alike. (test_wine_cli.py shows a console
// and errors.log.)

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "machine.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace tovikwap::testing {
namespace {

// What a pipe of ours received while it stood for one standard handle.
std::string piped(DWORD which, void (platform::Console::*write)(std::string_view), std::string_view text) {
  HANDLE read = nullptr, write_end = nullptr;
  if (!CreatePipe(&read, &write_end, nullptr, 1 << 16)) return "no pipe";
  const HANDLE saved = GetStdHandle(which);
  SetStdHandle(which, write_end);
  (system_console().*write)(text);
  // The console's writer hands the line over on a thread of its own.
  (void)system_console().drain(platform::system_clock(), std::chrono::seconds(10));
  SetStdHandle(which, saved);
  CloseHandle(write_end);
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(read);
  return bytes;
}

// U+00E9 is in the code page; U+221E (infinity) and U+0100 have look-alikes
// there ("8", "A"); Devanagari and emoji have neither. Standard output gets
// the default character; standard error, where a record errors.log could not
// hold is told in full, spells each missing character out.
TEST(Win32Console, PipesGetNoLookAlikesAndStandardErrorLosesNothing) {
  ASSERT_EQ(GetACP(), 1252u) << "the cases are those of Windows-1252";
  const std::string text = "\u00e9 \u221e \u0100 \u092b\u093e";
  EXPECT_EQ(piped(STD_OUTPUT_HANDLE, &platform::Console::out_line, text), "\xe9 ? ? ??\r\n");
  EXPECT_EQ(piped(STD_ERROR_HANDLE, &platform::Console::err_line, text + " \U0001F600"),
            "\xe9 <U+221E> <U+0100> <U+092B><U+093E> <U+1F600>\r\n");
  EXPECT_EQ(piped(STD_ERROR_HANDLE, &platform::Console::err_line, "plain \u00e9"), "plain \xe9\r\n");
}

}  // namespace
}  // namespace tovikwap::testing

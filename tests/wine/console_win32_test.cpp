// Standard error through a pipe: the ANSI code page (Windows-1252 in the
// test prefix), with the code page's default character for what it lacks,
// never a look-alike. (test_wine_cli.py shows a console and errors.log.)

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/console.h"

namespace tovikwap::testing {
namespace {

TEST(Win32Console, PipeGetsTheCodePagesDefaultCharacterNeverALookAlike) {
  ASSERT_EQ(GetACP(), 1252u) << "the cases are those of Windows-1252";
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 1 << 16));
  const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, write);
  // U+00E9 is in the code page; U+221E (infinity) and U+0100 have look-alikes
  // there ("8", "A"); Devanagari has neither.
  platform::system_console().err_line("\u00e9 \u221e \u0100 \u092b\u093e\u0907\u0932");
  SetStdHandle(STD_ERROR_HANDLE, saved);
  CloseHandle(write);
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(read);
  EXPECT_EQ(bytes, "\xe9 ? ? ????\r\n");
}

}  // namespace
}  // namespace tovikwap::testing

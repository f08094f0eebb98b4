#include "platform/console.h"

#include "platform/win32_util.h"  // windows.h first

#include <shellapi.h>

#include <climits>
#include <cstdio>
#include <memory>

#include "platform/text.h"

namespace tovikwap::platform {
namespace {

// UTF-16 in the ANSI code page. What the code page lacks becomes its default
// character: best fit would put look-alikes in (U+221E, infinity, as "8";
// U+0100 as "A"), which read as other text than was meant.
Result<FileText> to_ansi(std::wstring_view wide) {
  if (wide.empty()) return FileText{};
  if (wide.size() > static_cast<size_t>(INT_MAX)) return Status::failure("the text is too long to convert");
  // A UTF-8 code page holds every character, and takes neither flags nor a
  // default character.
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  BOOL* const note_default = utf8 ? nullptr : &used_default;
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_ACP, flags, wide.data(), size, nullptr, 0, nullptr, note_default);
  if (n <= 0) return windows_error("Cannot convert text to the ANSI code page", GetLastError());
  FileText text;
  text.bytes.resize(static_cast<size_t>(n));
  if (WideCharToMultiByte(CP_ACP, flags, wide.data(), size, text.bytes.data(), n, nullptr, note_default) != n) {
    return windows_error("Cannot convert text to the ANSI code page", GetLastError());
  }
  text.exact = !used_default;
  return text;
}

// The ANSI code page, with "<U+XXXX>" for each character it lacks: standard
// error is where a record that errors.log could not hold whole is told in
// full, and a pipe there must not lose it again.
std::string ansi_spelling_out(std::wstring_view wide) {
  std::string out;
  for (size_t i = 0; i < wide.size();) {
    const bool pair = i + 1 < wide.size() && IS_HIGH_SURROGATE(wide[i]) && IS_LOW_SURROGATE(wide[i + 1]);
    const std::wstring_view one = wide.substr(i, pair ? 2 : 1);
    const auto text = to_ansi(one);
    if (text && text->exact) {
      out += text->bytes;
    } else {
      const unsigned code = pair ? 0x10000u + ((one[0] - 0xD800u) << 10) + (one[1] - 0xDC00u) : one[0];
      char spelled[16];
      std::snprintf(spelled, sizeof spelled, "<U+%04X>", code);
      out += spelled;
    }
    i += one.size();
  }
  return out;
}

bool write_all(HANDLE h, const char* data, size_t size) {
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = size > 0x10000000 ? 0x10000000UL : static_cast<DWORD>(size);
    if (!WriteFile(h, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// Writes straight to the standard handle, so there is no buffer of the C
// runtime between a line and the reader, and no text-mode translation.
void write_line(DWORD which, FILE* c_stream, std::string_view utf8) {
  std::fflush(c_stream);  // anything that went through the C runtime first
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  // A Windows console program's lines end in CR LF.
  const std::wstring line = win32::widen(with_crlf_lines(utf8));
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    // A real console shows every character through the wide API.
    const wchar_t* data = line.data();
    size_t left = line.size();
    while (left > 0) {
      DWORD written = 0;
      const DWORD chunk = left > 8192 ? 8192UL : static_cast<DWORD>(left);
      if (!WriteConsoleW(h, data, chunk, &written, nullptr) || written == 0) break;
      data += written;
      left -= written;
    }
    return;
  }
  // Redirected (the calling application's pipe, a file): the ANSI code page.
  auto text = to_ansi(line);
  if (!text) return;
  if (!text->exact && which == STD_ERROR_HANDLE) text->bytes = ansi_spelling_out(line);
  // WriteFile hands the bytes to the system at once: nothing waits in a
  // buffer of ours (FlushFileBuffers is not used: on a pipe it would wait
  // until the reader has read them).
  write_all(h, text->bytes.data(), text->bytes.size());
}

class Win32StreamWriter final : public StreamWriter {
 public:
  void line(Stream stream, std::string_view utf8) override {
    if (stream == Stream::out) {
      write_line(STD_OUTPUT_HANDLE, stdout, utf8);
    } else {
      write_line(STD_ERROR_HANDLE, stderr, utf8);
    }
  }
  // Another program's output is already in the system's encoding.
  void bytes(Stream stream, std::string_view bytes) override {
    const HANDLE h = GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    write_all(h, bytes.data(), bytes.size());
  }
};

class AnsiFileEncoding final : public FileEncoding {
 public:
  Result<FileText> encode(std::string_view utf8) override {
    const auto exact = win32::widen_exact(utf8);
    // Bytes that are not UTF-8 come through as U+FFFD, which the code page
    // shows as its default character.
    auto text = to_ansi(exact ? *exact : win32::widen(utf8));
    if (text && !exact) text->exact = false;
    return text;
  }
};

}  // namespace

Console& system_console() {
  // Never destroyed: a writer stuck on a reader that never reads must not
  // hold up the process's end.
  static Console* const console = make_queued_console(std::make_unique<Win32StreamWriter>()).release();
  return *console;
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr) {
    out.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) out.push_back(win32::narrow(wide[i]));
    LocalFree(wide);
    return out;
  }
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

std::optional<std::string> environment_variable(const std::string& name) {
  // The wide environment: a folder named outside the ANSI code page
  // survives.
  const auto value = win32::environment_variable(win32::widen(name).c_str());
  if (!value) return std::nullopt;
  return win32::narrow(*value);
}

FileEncoding& system_file_encoding() {
  static AnsiFileEncoding instance;
  return instance;
}

}  // namespace tovikwap::platform

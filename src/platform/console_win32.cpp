#include "platform/console.h"

#include "platform/win32_util.h"  // windows.h first

#include <shellapi.h>

#include <climits>
#include <cstdio>
#include <memory>

#include "base/text.h"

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

// The largest piece one write hands to a pipe or a file: the size of the
// smallest pipe buffer the program may write to (an anonymous pipe's default,
// and Linux's PIPE_BUF). What the system does with a piece whose write the
// process's end cuts short is not documented; smaller pieces leave less of
// a line to tell twice.
constexpr size_t kPiece = 4096;

// Writes the bytes after the first `skip`, a piece at a time.
void write_pieces(HANDLE h, std::string_view bytes, size_t skip, const StreamWriter::Wrote& wrote) {
  bytes.remove_prefix(skip < bytes.size() ? skip : bytes.size());
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(bytes.size() < kPiece ? bytes.size() : kPiece);
    // WriteFile hands the bytes to the system at once: nothing waits in a
    // buffer of ours (FlushFileBuffers is not used: on a pipe it would wait
    // until the reader has read them).
    if (!WriteFile(h, bytes.data(), piece, &written, nullptr) || written == 0) return;
    wrote(written);
    bytes.remove_prefix(written);
  }
}

HANDLE std_handle(Stream stream) {
  const HANDLE h = GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// Writes straight to the standard handle, so there is no buffer of the C
// runtime between a line and the reader, and no text-mode translation. On a
// console the units are UTF-16 code units, elsewhere bytes.
void write_line(Stream stream, std::string_view utf8, size_t skip, const StreamWriter::Wrote& wrote) {
  std::fflush(stream == Stream::out ? stdout : stderr);  // anything that went through the C runtime first
  const HANDLE h = std_handle(stream);
  if (h == nullptr) return;
  // A Windows console program's lines end in CR LF.
  const std::wstring line = win32::widen(with_crlf_lines(utf8));
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    // A real console shows every character through the wide API.
    std::wstring_view left(line);
    left.remove_prefix(skip < left.size() ? skip : left.size());
    while (!left.empty()) {
      DWORD written = 0;
      const DWORD chunk = left.size() > 8192 ? 8192UL : static_cast<DWORD>(left.size());
      if (!WriteConsoleW(h, left.data(), chunk, &written, nullptr) || written == 0) break;
      wrote(written);
      left.remove_prefix(written);
    }
    return;
  }
  // Redirected (the calling application's pipe, a file): the ANSI code page.
  auto text = to_ansi(line);
  if (!text) return;
  if (!text->exact && stream == Stream::err) text->bytes = ansi_spelling_out(line);
  write_pieces(h, text->bytes, skip, wrote);
}

class Win32StreamWriter final : public StreamWriter {
 public:
  void line(Stream stream, std::string_view utf8, size_t skip, const Wrote& wrote) override {
    write_line(stream, utf8, skip, wrote);
  }
  // Another program's output is already in the system's encoding.
  void bytes(Stream stream, std::string_view bytes, size_t skip, const Wrote& wrote) override {
    if (const HANDLE h = std_handle(stream)) write_pieces(h, bytes, skip, wrote);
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

std::unique_ptr<StreamWriter> make_system_stream_writer() { return std::make_unique<Win32StreamWriter>(); }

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

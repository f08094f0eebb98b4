#include "platform/console.h"

#include "platform/win32_util.h"  // windows.h first

#include <shellapi.h>

#include <cstdio>

#include "platform/text.h"

namespace tovikwap::platform {
namespace {

std::string to_ansi_lossy(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  // The default character of the code page ('?') stands for what has no form.
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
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
  const std::string bytes = to_ansi_lossy(line);
  // WriteFile hands the bytes to the system at once: nothing waits in a
  // buffer of ours (FlushFileBuffers is not used: on a pipe it would wait
  // until the reader has read them).
  write_all(h, bytes.data(), bytes.size());
}

class Win32Console final : public Console {
 public:
  void out_line(std::string_view text) override { write_line(STD_OUTPUT_HANDLE, stdout, text); }
  void err_line(std::string_view text) override { write_line(STD_ERROR_HANDLE, stderr, text); }
};

}  // namespace

Console& system_console() {
  static Win32Console instance;
  return instance;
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

Result<std::string> to_file_encoding(std::string_view utf8) {
  const Status no_form = Status::failure("a character has no form in the file's code page");
  const auto wide = win32::widen_exact(utf8);
  if (!wide) return no_form;  // not UTF-8
  if (wide->empty()) return std::string();
  if (GetACP() == CP_UTF8) return std::string(utf8);  // every character has a form
  const int wide_size = static_cast<int>(wide->size());
  BOOL used_default = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide->data(), wide_size, nullptr, 0, nullptr,
                                    &used_default);
  if (n <= 0 || used_default) return no_form;
  std::string out(static_cast<size_t>(n), '\0');
  used_default = FALSE;
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide->data(), wide_size, out.data(), n, nullptr, &used_default);
  if (used_default) return no_form;
  return out;
}

}  // namespace tovikwap::platform

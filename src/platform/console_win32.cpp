#include "platform/console.h"

#include "platform/win32_util.h"  // windows.h first

#include <shellapi.h>

#include <cstdio>

namespace tovikwap::platform {
namespace {

// Every line break of the text becomes CR LF, and the line ends with one, as
// a Windows console program's lines do. A CR LF already in the text stays one.
std::wstring with_crlf(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
    if (c == L'\n') {
      out += L"\r\n";
    } else {
      out += c;
    }
  }
  out += L"\r\n";
  return out;
}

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
  const std::wstring line = with_crlf(win32::widen(utf8));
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

std::optional<std::string> to_file_encoding(std::string_view utf8) {
  if (utf8.empty()) return std::string();
  const int wide_size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (wide_size <= 0) return std::nullopt;  // not UTF-8
  std::wstring wide(static_cast<size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                      wide_size);
  if (GetACP() == CP_UTF8) return std::string(utf8);  // every character has a form
  BOOL used_default = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_size, nullptr, 0, nullptr,
                                    &used_default);
  if (n <= 0 || used_default) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  used_default = FALSE;
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_size, out.data(), n, nullptr, &used_default);
  if (used_default) return std::nullopt;
  return out;
}

}  // namespace tovikwap::platform

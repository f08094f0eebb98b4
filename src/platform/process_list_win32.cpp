/*
 * Gathers the command lines of the running processes as text, in one of two ways. command_lines
 * runs the listing tool through the shell first and, when that gives only white space, asks WMI
 * over COM; a way that cannot start gives empty text, so the same blank test serves both.
 * others_command_lines filters that result by its text, as the listing carries no process ids.
 */
#include "platform/process_list.h"

#include "platform/wmi_win32.h"  // windows.h first

namespace tovikwap::platform {
namespace {

constexpr const wchar_t* kListingCommand = L"C:\\Windows\\System32\\Wbem\\wmic process get commandline";
// The listing takes a second or two; a tool that hangs must not hang us.
constexpr std::chrono::milliseconds kListingLimit{120000};

std::wstring command_shell() {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"COMSPEC", buffer, MAX_PATH);
  // A result of MAX_PATH or more is the size a longer value would need, not text in buffer, so it
  // falls through like an unset variable.
  if (n > 0 && n < MAX_PATH) return std::wstring(buffer, n);
  const UINT m = GetSystemDirectoryW(buffer, MAX_PATH);
  if (m > 0 && m < MAX_PATH) return std::wstring(buffer, m) + L"\\cmd.exe";
  return L"cmd.exe";
}

bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The listing tool through the command shell, as `cmd /c "<command>"`.
std::string list_with_tool() {
  const std::wstring shell = command_shell();
  std::wstring command_line;
  win32::append_quoted_argument(command_line, shell);
  command_line += L" /c \"";
  command_line += kListingCommand;
  command_line += L"\"";
  const auto run = win32::run_and_capture(shell.c_str(), command_line, kListingLimit);
  if (!run) return {};
  return decode_listing_output(run->output);
}

std::string query_wmi(IWbemServices* services) {
  const wmi::Bstr language(L"WQL");
  const wmi::Bstr query(L"SELECT CommandLine FROM Win32_Process");
  wmi::ComPtr<IEnumWbemClassObject> rows;
  // The call returns before the rows are there, so a failing query may show only in Next.
  HRESULT hr = services->ExecQuery(language.get(), query.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                   nullptr, rows.out());
  if (FAILED(hr) || !rows) return {};
  // The enumerator is a proxy of its own, so its call security is set separately from that of
  // services.
  CoSetProxyBlanket(rows.get(), RPC_C_AUTHN_DEFAULT, RPC_C_AUTHZ_DEFAULT, COLE_DEFAULT_PRINCIPAL,
                    RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  std::string text;
  bool first = true;
  for (;;) {
    wmi::ComPtr<IWbemClassObject> row;
    ULONG returned = 0;
    // Waits up to 30 seconds for each row, not for the whole query; on a time-out or error the
    // rows gathered so far are still returned.
    hr = rows->Next(30000, 1, row.out(), &returned);
    if (FAILED(hr) || hr == WBEM_S_TIMEDOUT || returned == 0 || !row) break;
    VARIANT value;
    VariantInit(&value);
    if (SUCCEEDED(row->Get(L"CommandLine", 0, &value, nullptr, nullptr))) {
      // Line ends go between rows, and a process with a null command line keeps an empty line: a,
      // null, b gives a, an empty line, b.
      if (!first) text += '\n';
      first = false;
      if (value.vt == VT_BSTR && value.bstrVal != nullptr) {
        text += win32::narrow(std::wstring_view(value.bstrVal, SysStringLen(value.bstrVal)));
      }
    }
    VariantClear(&value);
  }
  return text;
}

// WMI asked directly through COM, for systems without the listing tool.
std::string list_with_wmi() {
  // Declared first so that it is destroyed last, after services.
  const wmi::Apartment com;
  if (!com.status().ok()) return {};
  const auto services = wmi::connect();
  return services ? query_wmi(services->get()) : std::string();
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

class Win32ProcessList final : public ProcessList {
 public:
  // The listing shows this process by the command line it was given, which
  // GetCommandLineW keeps; the tool pads its lines with spaces.
  Result<std::string> others_command_lines() override {
    const auto all = command_lines();
    if (!all) return all;
    const std::string own = win32::narrow(GetCommandLineW());
    std::string others;
    bool skipped = false;
    std::string_view rest(*all);
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // Only the first match is dropped: a second process started with the same command line still
      // counts as another. Both sides are trimmed, because padding would otherwise hide the match.
      if (!skipped && trimmed(line) == trimmed(own)) {
        skipped = true;
        continue;
      }
      others.append(line).append("\n");
    }
    if (blank(others)) return Status::failure("no process but this one was listed");
    return others;
  }

  Result<std::string> command_lines() override {
    std::string text = list_with_tool();
    if (!blank(text)) return text;
    // Recent Windows 11 ships without the tool (or it prints nothing).
    text = list_with_wmi();
    if (blank(text)) return Status::failure("neither the WMI command-line tool nor WMI itself listed a process");
    return text;
  }
};

}  // namespace

ProcessList& system_process_list() {
  static Win32ProcessList instance;
  return instance;
}

}  // namespace tovikwap::platform

#include "platform/desktop.h"

#include <vector>

#include "platform/win32_util.h"  // windows.h first

#include <versionhelpers.h>
#include <wtsapi32.h>

namespace tovikwap::platform {
namespace {

struct Search {
  std::wstring part;  // upper case
  HWND found = nullptr;
};

std::wstring upper(std::wstring text) {
  if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

BOOL CALLBACK visit(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  // Visible top-level windows only (a minimised window is still visible);
  // hidden helper windows are never the browser window the user sees.
  if (!IsWindowVisible(window)) return TRUE;
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return TRUE;
  std::wstring title(static_cast<size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(window, title.data(), length + 1);
  title.resize(got > 0 ? static_cast<size_t>(got) : 0);
  // A part of the title, without regard to case: "(3) WhatsApp - Google
  // Chrome" carries "WhatsApp - Google Chrome".
  if (upper(title).find(search->part) != std::wstring::npos) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND to_hwnd(WindowId id) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(id)); }

// Remote Desktop Services' answer for this process's session; nullopt when
// the system gives none. The buffer is the system's (WTSFreeMemory).
template <typename T>
std::optional<T> session_information(WTS_INFO_CLASS what) {
  LPWSTR buffer = nullptr;
  DWORD size = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, what, &buffer, &size)) {
    return std::nullopt;
  }
  std::optional<T> value;
  if (buffer != nullptr && size >= sizeof(T)) value = *reinterpret_cast<const T*>(buffer);
  WTSFreeMemory(buffer);
  return value;
}

const char* connect_state_name(WTS_CONNECTSTATE_CLASS state) {
  switch (state) {
    case WTSActive: return "WTSActive";
    case WTSConnected: return "WTSConnected";
    case WTSConnectQuery: return "WTSConnectQuery";
    case WTSShadow: return "WTSShadow";
    case WTSDisconnected: return "WTSDisconnected";
    case WTSIdle: return "WTSIdle";
    case WTSListen: return "WTSListen";
    case WTSReset: return "WTSReset";
    case WTSDown: return "WTSDown";
    case WTSInit: return "WTSInit";
  }
  return "an unknown state";
}

// From WTS_CONNECTSTATE_CLASS: WTSActive, "a user is logged on to the
// WinStation"; WTSDisconnected, "the WinStation is active but the client is
// disconnected", which is also what fast user switching leaves the session
// switched away from; the others have no user at a screen. WTSShadow, a
// session that shadows another, has its user at its screen.
void read_connection(SessionView& view) {
  const auto state = session_information<WTS_CONNECTSTATE_CLASS>(WTSConnectState);
  if (!state) return;
  if (*state == WTSActive || *state == WTSShadow) {
    view.connection = SessionView::Connection::active;
  } else if (*state == WTSDisconnected) {
    view.connection = SessionView::Connection::disconnected;
  } else {
    view.connection = SessionView::Connection::not_signed_in;
    view.connection_state = connect_state_name(*state);
  }
}

// WTSSessionInfoEx (25 in WTS_INFO_CLASS, after WTSSessionInfo) answers a
// WTSINFOEXW: a DWORD Level, then a union of WTSINFOEX_LEVEL1_W, aligned for
// the LARGE_INTEGER times it holds, that begins with SessionId, SessionState
// and SessionFlags. mingw-w64's headers lack them; this is the documented
// start, which is all the program reads.
constexpr auto kSessionInfoEx = static_cast<WTS_INFO_CLASS>(25);
constexpr LONG kSessionStateLock = 0;
constexpr LONG kSessionStateUnlock = 1;
struct SessionInfoExStart {
  DWORD level;
  struct alignas(8) Level1Start {
    ULONG session_id;
    DWORD session_state;
    LONG session_flags;
  } level1;
};

// Level 1's SessionFlags: WTS_SESSIONSTATE_LOCK or _UNLOCK, which Microsoft
// documents as reversed on Windows 7 and Server 2008 R2 ("due to a code
// defect"); WTS_SESSIONSTATE_UNKNOWN, or no answer, tells nothing.
void read_screen(SessionView& view) {
  const auto info = session_information<SessionInfoExStart>(kSessionInfoEx);
  if (!info || info->level != 1) return;
  const LONG flags = info->level1.session_flags;
  if (flags != kSessionStateLock && flags != kSessionStateUnlock) return;
  const bool reversed = !IsWindows8OrGreater();
  const bool locked = (flags == kSessionStateLock) != reversed;
  view.screen = locked ? SessionView::Screen::locked : SessionView::Screen::unlocked;
}

class Win32Desktop final : public Desktop {
 public:
  SessionView session() override {
    SessionView view;
    view.station_visible = win32::on_interactive_desktop();
    DWORD session = 0;
    view.services_session = ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 0;
    read_connection(view);
    read_screen(view);
    return view;
  }

  Status available() override {
    if (win32::on_interactive_desktop()) return {};
    return Status::failure("this process runs in a window station no user sees");
  }

  std::optional<WindowId> find_window(const std::string& title_part) override {
    Search search;
    search.part = upper(win32::widen(title_part));
    EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) return std::nullopt;
    return static_cast<WindowId>(reinterpret_cast<uintptr_t>(search.found));
  }

  bool restore(WindowId id) override {
    HWND window = to_hwnd(id);
    if (!IsWindow(window)) return false;
    // Only a minimised window is restored: SW_RESTORE on a maximised window
    // would shrink it to its normal size.
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    return IsWindow(window) != FALSE;
  }

  // Asks for the foreground as the system allows it. Windows refuses a
  // process the user is not working with (the foreground lock): the window
  // then only flashes on the taskbar, and the user's typing stays where it
  // is, so the refusal is respected and reported, never worked around.
  bool activate(WindowId id) override {
    HWND window = to_hwnd(id);
    if (!IsWindow(window)) return false;
    return SetForegroundWindow(window) != FALSE;
  }
};

}  // namespace

Desktop& system_desktop() {
  static Win32Desktop instance;
  return instance;
}

}  // namespace tovikwap::platform

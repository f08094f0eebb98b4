// http.h on WinHTTP, for the Windows program.

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>
#include <shlwapi.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "http/http.h"
#include "platform/win32_util.h"

namespace tovikwap::http {
namespace {

using Kind = Status::Kind;
using platform::win32::narrow;
using platform::win32::widen;

// WinHTTP's own words for the failures that matter here, so they read the
// same where winhttp.dll has no message table; other codes get the system's
// text.
std::string winhttp_error_text(DWORD code) {
  const char* text = nullptr;
  switch (code) {
    // Timeouts and refused connections can carry a WinHTTP or a Winsock code; both get the same
    // words.
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      text = "the operation timed out";
      break;
    case ERROR_WINHTTP_INVALID_URL:
      text = "the address is invalid";
      break;
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      text = "the address's scheme is neither http nor https";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      text = "the server name could not be resolved";
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
      text = "the connection to the server could not be made";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      text = "the connection to the server was reset or closed";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      text = "the server's answer could not be read";
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
      text = "the secure connection failed: the server's certificate is not trusted or not valid";
      break;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      text = "the secure connection could not be set up (the server's certificate was refused or the TLS handshake "
             "failed)";
      break;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      text = "the server's certificate chain ends at an untrusted root";
      break;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      text = "the server's certificate does not name this host";
      break;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      text = "the server's certificate has expired or is not yet valid";
      break;
    case ERROR_WINHTTP_REDIRECT_FAILED:
      text = "a redirect could not be followed (https to http, or too many)";
      break;
    default:
      // The module name lets the lookup use WinHTTP's own message table for codes not listed
      // above.
      return platform::win32::error_text(code, L"winhttp.dll");
  }
  // The number stays in the message so that the exact code can be looked up, as in "the operation
  // timed out (error 12002)".
  return std::string(text) + " (error " + std::to_string(code) + ")";
}

// Owns one WinHTTP handle and closes it at the end of its scope; null means there is none.
// Deleting the copies keeps a handle from being closed twice and also leaves the class without
// moves, which is why the client holds its sessions through unique_ptr.
class InternetHandle {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET h) : h_(h) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (h_ != nullptr) WinHttpCloseHandle(h_);
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_ = nullptr;
};

bool starts_with_no_case(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Goes by the host's spelling, with no name lookup: any case of "localhost", what begins with
// "127.", and the IPv6 loopback address with or without its brackets.
bool is_loopback(const std::wstring& host) {
  std::wstring h = host;
  std::transform(h.begin(), h.end(), h.begin(), [](wchar_t c) { return static_cast<wchar_t>(towlower(c)); });
  return h == L"localhost" || h.rfind(L"127.", 0) == 0 || h == L"::1" || h == L"[::1]";
}

// The Location header of a redirect, made absolute against the request's
// address; empty when there is none.
std::string redirect_target(HINTERNET request, const std::wstring& base) {
  DWORD size = 0;
  // The first call has no buffer and is meant to fail: ERROR_INSUFFICIENT_BUFFER then comes with
  // the size needed in bytes. Another error, such as a missing header, means there is no target.
  WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return "";
  std::wstring location(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return "";
  }
  // After the second call size is the bytes written without the terminator: 20 bytes make ten
  // characters, and the spare ones are cut off.
  location.resize(size / sizeof(wchar_t));
  // A buffer too small is answered with E_POINTER and the size needed.
  DWORD length = 2048;
  std::wstring absolute(length, L'\0');
  // An absolute Location stays as it is, while a relative one is joined to the base: "/new"
  // answered for "/a/b" keeps the scheme and host and replaces the path.
  HRESULT result = UrlCombineW(base.c_str(), location.c_str(), absolute.data(), &length, 0);
  if (result == E_POINTER) {
    absolute.assign(length, L'\0');
    result = UrlCombineW(base.c_str(), location.c_str(), absolute.data(), &length, 0);
  }
  if (result != S_OK) return "";
  // On success length counts the characters without the terminating null, so this drops the unused
  // part of the buffer.
  absolute.resize(length);
  return narrow(absolute);
}

// WinHTTP takes a timeout of 0 as no limit at all, so a deadline already past, say -5 ms, becomes
// 1. The upper bound is the largest value of the int that WinHttpSetTimeouts takes.
DWORD clamp_ms(long long ms) {
  if (ms < 1) return 1;
  if (ms > 0x7fffffff) return 0x7fffffff;
  return static_cast<DWORD>(ms);
}

// Keeps up to two WinHTTP sessions, one that uses the system's proxy and one that goes direct,
// each opened when first needed and reused by later requests. They are created without a lock, so
// calls on one client must come one at a time.
class WinHttpClient final : public Client {
 public:
  explicit WinHttpClient(Options options) : options_(std::move(options)) {}

  // Runs one synchronous exchange: address, session, connection, request, time limits, send,
  // receive, then the body piece by piece. The order is WinHTTP's: options go on the request
  // handle before sending, and the status and headers can be asked for only after
  // WinHttpReceiveResponse.
  Result<Response> send(const Request& request) override {
    // Built ahead because two checks return it: one on the address as text, the other on the
    // scheme WinHTTP parsed from it.
    const Status refused =
        Status::failure("refused to fetch " + request.url + ": only https addresses are allowed", Kind::refused);
    if (options_.https_only && !starts_with_no_case(request.url, "https://")) return refused;
    // One deadline for the whole exchange, on the steady clock so that a change of the system time
    // does not move it.
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    const std::string what = request.method + " " + request.url;
    const auto timed_out = [&](const std::string& step) {
      return Status::failure(what + " failed: no answer within the time limit of " +
                                 std::to_string(request.timeout.count()) + " ms (" + step + ")",
                             Kind::timed_out);
    };
    // Timeouts are sorted out first, so they read the same and keep Kind::timed_out whichever step
    // met them. A name that does not resolve or a connection not made is unreachable; the rest,
    // TLS errors included, is failed.
    auto fail = [&](const std::string& step, DWORD code) {
      if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) return timed_out(step);
      const bool unreachable = code == ERROR_WINHTTP_CANNOT_CONNECT || code == WSAECONNREFUSED ||
                               code == ERROR_WINHTTP_NAME_NOT_RESOLVED;
      return Status::failure(what + " failed: " + step + ": " + winhttp_error_text(code),
                             unreachable ? Kind::unreachable : Kind::failed);
    };

    // The address, taken apart.
    const std::wstring url = widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks WinHttpCrackUrl to point into url instead of
    // copying. So url must outlive parts, and the pieces have no terminator of their own: they are
    // read by their lengths.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (url.empty() || !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
      return Status::failure(what + " failed: not a usable address: " + winhttp_error_text(GetLastError()));
    }
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (options_.https_only && !secure) return refused;
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath != nullptr ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
    // The extra info is the query and fragment together: "/a" and "?b=1#c" are joined here, and
    // cutting at the '#' below leaves "/a?b=1".
    if (parts.lpszExtraInfo != nullptr) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    // A fragment is never sent.
    if (const auto hash = path.find(L'#'); hash != std::wstring::npos) path.resize(hash);

    // Loopback traffic (the browser's endpoint) never goes through a proxy.
    HINTERNET session = is_loopback(host) ? direct_session() : proxied_session();
    // The session belongs to the client and outlives this call, so it is not wrapped in a handle
    // of its own here.
    if (session == nullptr) return fail("opening WinHTTP", GetLastError());

    // Names the server but does not contact it yet; the network is first used by
    // WinHttpSendRequest. Declared before the request handle so that it is closed after it.
    InternetHandle connection(WinHttpConnect(session, host.c_str(), parts.nPort, 0));
    if (!connection) return fail("connecting to the server", GetLastError());

    const std::wstring method = widen(request.method.empty() ? std::string("GET") : request.method);
    InternetHandle handle(WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             secure ? WINHTTP_FLAG_SECURE : 0));
    if (!handle) return fail("opening the request", GetLastError());

    // At least 1 because of clamp_ms, so it cannot show that the deadline has passed; the read
    // loop compares the clock itself for that.
    const auto remaining_ms = [&] {
      return clamp_ms(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                          .count());
    };
    {
      const DWORD limit = remaining_ms();
      const int ms = static_cast<int>(limit);
      // Resolving, connecting, sending and receiving are timed apart by WinHTTP, and each may use
      // all the time left at this point.
      if (!WinHttpSetTimeouts(handle.get(), ms, ms, ms, ms)) return fail("setting the time limits", GetLastError());
      DWORD headers_limit = limit;
      // The wait for the answer's headers has a limit of its own in WinHTTP. A failure to set it
      // does not stop the request.
      WinHttpSetOption(handle.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers_limit, sizeof headers_limit);
    }

    // The answer as the server gave it, a redirect included (see http.h).
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    // WinHTTP follows redirects by default, which would break the promise of http.h and take the
    // choice from the caller, so failing to turn this off ends the request.
    if (!WinHttpSetOption(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy)) {
      return fail("turning off redirects", GetLastError());
    }

    std::wstring headers;
    // A POST counts as having a body even when it is empty, and so still names its content type.
    const bool has_body = !request.body.empty() || request.method == "POST";
    if (has_body) headers = L"Content-Type: application/json;charset=UTF-8\r\n";
    const auto body_size = static_cast<DWORD>(request.body.size());
    // The length of -1 tells WinHTTP that the headers end at their null. The body size is given
    // twice, as the part sent now and as the total, because the whole body goes out with this
    // call. The cast only suits the parameter's type; the bytes remain the caller's.
    if (!WinHttpSendRequest(handle.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1),
                            request.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data()),
                            body_size, body_size, 0)) {
      return fail("sending the request", GetLastError());
    }

    if (!WinHttpReceiveResponse(handle.get(), nullptr)) return fail("receiving the answer", GetLastError());

    Response response;
    DWORD status = 0;
    DWORD status_size = sizeof status;
    // The number flag makes WinHTTP write the status as a DWORD instead of text.
    if (!WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
      return fail("reading the status", GetLastError());
    }
    response.status = static_cast<long>(status);
    // A 3xx answer without a Location, such as a 304, keeps an empty location and is still
    // returned as an answer.
    if (status >= 300 && status < 400) response.location = redirect_target(handle.get(), url);

    const auto too_large = [&] {
      return Status::failure("the answer from " + request.url + " is larger than " +
                             std::to_string(options_.max_body) + " bytes");
    };
    {
      DWORD length = 0;
      DWORD length_size = sizeof length;
      // Refuses an oversized answer before reading any of its body. Without a Content-Length the
      // query fails and the check is skipped, leaving the count in the read loop to hold the
      // limit.
      if (options_.max_body != 0 &&
          WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                              WINHTTP_HEADER_NAME_BY_INDEX, &length, &length_size, WINHTTP_NO_HEADER_INDEX) &&
          length > options_.max_body) {
        return too_large();
      }
    }

    std::vector<char> buffer(64 * 1024);
    for (;;) {
      // Needed on every turn: the limit set below is for a single read, so a server sending a few
      // bytes at a time would otherwise get a fresh wait each time and never reach the end.
      if (std::chrono::steady_clock::now() >= deadline) return timed_out("reading the answer");
      DWORD limit = remaining_ms();
      // Shrinks the wait to what is left: with 29400 of 30000 ms used, the next read may take 600.
      WinHttpSetOption(handle.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &limit, sizeof limit);
      DWORD got = 0;
      if (!WinHttpReadData(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
        return fail("reading the answer", GetLastError());
      }
      // A successful read of zero bytes is how WinHTTP marks the end of the body.
      if (got == 0) break;
      // Tested before appending, so the kept body never grows past max_body.
      if (options_.max_body != 0 && response.body.size() + got > options_.max_body) return too_large();
      response.body.append(buffer.data(), got);
    }
    return response;
  }

 private:
  static HINTERNET open_session(DWORD access) {
    // The first argument is the user agent sent to servers. Flags of 0 make the session
    // synchronous, which send() relies on: its calls return when their step is done.
    return WinHttpOpen(L"tovikwap", access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  }

  static void set_protocols(HINTERNET session) {
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    // A system that does not know TLS 1.3 refuses the combined value as a whole, so TLS 1.2 has to
    // be asked for again alone.
    if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;  // systems without TLS 1.3
      WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
  }

  // Stored only once opened: after a failure proxied_ stays empty, send() reports the error, and
  // the next request tries again.
  HINTERNET proxied_session() {
    if (!proxied_) {
      // The system's proxy settings, automatic configuration included
      // (Windows 8.1 and later); older systems know only the default proxy.
      HINTERNET h = open_session(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY);
      if (h == nullptr) h = open_session(WINHTTP_ACCESS_TYPE_DEFAULT_PROXY);
      if (h == nullptr) return nullptr;
      set_protocols(h);
      proxied_ = std::make_unique<InternetHandle>(h);
    }
    return proxied_->get();
  }

  HINTERNET direct_session() {
    if (!direct_) {
      // Takes no proxy settings from the system, so a configured proxy cannot catch requests meant
      // for a port on this machine.
      HINTERNET h = open_session(WINHTTP_ACCESS_TYPE_NO_PROXY);
      if (h == nullptr) return nullptr;
      set_protocols(h);
      direct_ = std::make_unique<InternetHandle>(h);
    }
    return direct_->get();
  }

  Options options_;
  std::unique_ptr<InternetHandle> proxied_;
  std::unique_ptr<InternetHandle> direct_;
};

}  // namespace

// Opens nothing yet, so trouble with WinHTTP itself shows up as a failure of the first send().
std::unique_ptr<Client> make_client(const Options& options) { return std::make_unique<WinHttpClient>(options); }

}  // namespace tovikwap::http

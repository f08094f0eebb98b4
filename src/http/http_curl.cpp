#include <curl/curl.h>

#include <mutex>

#include "http/http.h"

namespace tovikwap::http {
namespace {

using Kind = Status::Kind;

// How a failed transfer is told apart: at the time limit, or without a
// connection to the server or its proxy.
Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return Kind::timed_out;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return Kind::unreachable;
    default:
      return Kind::failed;
  }
}

struct Sink {
  std::string body;
  std::size_t limit = 0;
  bool overflow = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink->limit != 0 && sink->body.size() + n > sink->limit) {
    sink->overflow = true;
    return 0;  // makes curl stop with a write error
  }
  sink->body.append(data, n);
  return n;
}

class CurlClient final : public Client {
 public:
  explicit CurlClient(Options options) : options_(std::move(options)) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<Response> send(const Request& request) override {
    if (options_.https_only && request.url.rfind("https://", 0) != 0) {
      return Status::failure("refused to fetch " + request.url + ": only https addresses are allowed", Kind::refused);
    }
    // One handle for every request of this client, so that the hops of a
    // redirect to the same server reuse their connection; a reset keeps the
    // open connections.
    if (!curl_) curl_.reset(curl_easy_init());
    if (!curl_) return Status::failure("could not set up an HTTP request");
    CURL* h = curl_.get();
    curl_easy_reset(h);
    Sink sink;
    sink.limit = options_.max_body;
    char error_text[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json;charset=UTF-8");
    headers = curl_slist_append(headers, "Accept: application/json");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, curl_slist_free_all);

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "POST" || !request.body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min<long long>(request.timeout.count(), 10000)));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Certificates and host names are checked as curl does after a reset,
    // against the system's authorities.
    if (options_.https_only) curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // Loopback traffic (the browser's endpoint) never goes through a proxy.
    if (request.url.rfind("http://127.0.0.1", 0) == 0 || request.url.rfind("http://localhost", 0) == 0) {
      curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    }

    const CURLcode code = curl_easy_perform(h);
    if (sink.overflow) {
      return Status::failure("the answer from " + request.url + " is larger than " +
                             std::to_string(options_.max_body) + " bytes");
    }
    if (code != CURLE_OK) {
      std::string why = error_text[0] ? error_text : curl_easy_strerror(code);
      return Status::failure(request.method + " " + request.url + " failed: " + why, kind_of(code));
    }
    Response response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    // Set only for a redirect; curl resolves a relative Location.
    char* location = nullptr;
    if (response.status >= 300 && response.status < 400 &&
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
      response.location = location;
    }
    response.body = std::move(sink.body);
    return response;
  }

 private:
  Options options_;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_{nullptr, curl_easy_cleanup};
};

}  // namespace

std::unique_ptr<Client> make_client(const Options& options) {
  return std::make_unique<CurlClient>(options);
}

}  // namespace tovikwap::http

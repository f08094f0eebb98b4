#include "http/http.h"
#include "session/session.h"
#include "webdriver/remote.h"

namespace tovikwap {
namespace {

class ChromeDriverSession final : public AttachedSession {
 public:
  ChromeDriverSession(platform::Platform& platform, http::Client& http, const std::string& driver_path,
                      const webdriver::SessionOptions& options)
      : service_(platform.subprocesses, platform.clock, http, driver_path),
        session_(http, service_.url(), options) {}

  webdriver::Session& session() override { return session_; }

 private:
  webdriver::ChromeDriverService service_;  // stopped last, after the session object
  webdriver::RemoteSession session_;
};

class ChromeDriverSessionOpener final : public SessionOpener {
 public:
  explicit ChromeDriverSessionOpener(platform::Platform platform)
      : platform_(platform), http_(http::make_client()) {}

  std::unique_ptr<AttachedSession> open(const std::string& driver_path,
                                        const webdriver::SessionOptions& options) override {
    return std::make_unique<ChromeDriverSession>(platform_, *http_, driver_path, options);
  }

 private:
  platform::Platform platform_;
  std::unique_ptr<http::Client> http_;
};

}  // namespace

std::unique_ptr<SessionOpener> make_session_opener(platform::Platform platform) {
  return std::make_unique<ChromeDriverSessionOpener>(platform);
}

}  // namespace tovikwap

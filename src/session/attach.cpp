#include "session/attach.h"

#include "webdriver/chromedriver_service.h"
#include "webdriver/remote.h"

namespace tovikwap {
namespace {

class ChromeDriverSession final : public AttachedSession {
 public:
  ChromeDriverSession(http::Client& http, const std::string& driver_url, const webdriver::SessionOptions& options,
                      platform::Clock& clock)
      : session_(http, driver_url, options, {}, clock) {}

  webdriver::Session& session() override { return session_; }

 private:
  webdriver::RemoteSession session_;
};

// One ChromeDriver for the whole job, started on the first session and
// stopped when the opener goes away; each open attaches a new session
// through it. Every request reaches it over one kept-alive connection.
class ChromeDriverSessionOpener final : public SessionOpener {
 public:
  ChromeDriverSessionOpener(platform::Platform platform, std::unique_ptr<http::Client> http)
      : platform_(platform), http_(std::move(http)) {}

  std::unique_ptr<AttachedSession> open(const std::string& driver_path,
                                        const webdriver::SessionOptions& options) override {
    if (!service_ || driver_path != service_path_ || !service_->running()) {
      service_.reset();
      service_ = std::make_unique<webdriver::ChromeDriverService>(platform_.subprocesses, platform_.clock, *http_,
                                                                  driver_path);
      service_path_ = driver_path;
    }
    return std::make_unique<ChromeDriverSession>(*http_, service_->url(), options, platform_.clock);
  }

 private:
  platform::Platform platform_;
  std::unique_ptr<http::Client> http_;
  std::unique_ptr<webdriver::ChromeDriverService> service_;  // after http_: stopped through it
  std::string service_path_;
};

}  // namespace

std::unique_ptr<SessionOpener> make_session_opener(platform::Platform platform, std::unique_ptr<http::Client> http) {
  return std::make_unique<ChromeDriverSessionOpener>(platform, std::move(http));
}

}  // namespace tovikwap

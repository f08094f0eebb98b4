/*
 * Attaches WebDriver sessions to the browser through a ChromeDriver process that it starts and
 * keeps, and explains one kind of attach failure. The opener owns the HTTP client and the service;
 * each open reuses or replaces the service, opens a remote session at its address and hands it
 * back behind the AttachedSession interface. A failure of either step returns as a status, whose
 * message attach_failure can turn into a cause and a fix.
 */
#include "run/attach.h"

#include "webdriver/chromedriver_service.h"
#include "webdriver/remote.h"

namespace tovikwap {
namespace {

class ChromeDriverSession final : public AttachedSession {
 public:
  explicit ChromeDriverSession(std::unique_ptr<webdriver::RemoteSession> session) : session_(std::move(session)) {}

  webdriver::Session& session() override { return *session_; }

 private:
  std::unique_ptr<webdriver::RemoteSession> session_;
};

// One ChromeDriver for the whole job, started on the first session and
// stopped when the opener goes away; each open attaches a new session
// through it. Every request reaches it over one kept-alive connection.
class ChromeDriverSessionOpener final : public SessionOpener {
 public:
  ChromeDriverSessionOpener(platform::Platform platform, std::unique_ptr<http::Client> http)
      : platform_(platform), http_(std::move(http)) {}

  Result<std::unique_ptr<AttachedSession>> open(const std::string& driver_path,
                                                const webdriver::SessionOptions& options) override {
    // The running service is reused as long as the path is the same. The null test comes first,
    // since the last test calls into the service.
    if (!service_ || driver_path != service_path_ || !service_->running()) {
      // The old service is let go before the new one starts. If that start fails, service_ stays
      // empty and the next open tries again.
      service_.reset();
      auto started = webdriver::ChromeDriverService::start(platform_.subprocesses, platform_.clock, *http_, driver_path);
      if (!started) return started.status();
      service_ = std::move(*started);
      service_path_ = driver_path;
    }
    auto opened = webdriver::RemoteSession::open(*http_, service_->url(), options, {}, platform_.clock);
    if (!opened) return opened.status();
    return std::unique_ptr<AttachedSession>(std::make_unique<ChromeDriverSession>(std::move(*opened)));
  }

 private:
  platform::Platform platform_;
  std::unique_ptr<http::Client> http_;
  std::unique_ptr<webdriver::ChromeDriverService> service_;  // after http_: stopped through it
  std::string service_path_;
};

}  // namespace

AttachFailure attach_failure(const std::string& chromedriver_says) {
  // Both phrases must be present, as either alone does not show the policy cause. Other messages
  // come back unchanged with an empty fix, which callers test to see whether a cause was
  // recognised.
  if (chromedriver_says.find("unhandled inspector error") == std::string::npos ||
      chromedriver_says.find("Not allowed") == std::string::npos) {
    return {chromedriver_says, ""};
  }
  return {"Chrome refused ChromeDriver's attach (" + chromedriver_says +
              "): a Chrome policy disallows the Developer Tools for the web client, through which ChromeDriver "
              "drives it: DeveloperToolsAvailability set to 2, or DeveloperToolsAvailabilityBlocklist naming "
              "web.whatsapp.com (or *) without DeveloperToolsAvailabilityAllowlist naming it",
          "for the machines that run the program, set DeveloperToolsAvailability to 1 (or leave it unset) and let "
          "no block list cover web.whatsapp.com, and keep RemoteDebuggingAllowed true (or unset), which keeps the "
          "debugging port open; chrome://policy shows what is set, and whoever manages Chrome's policies "
          "(HKLM\\SOFTWARE\\Policies\\Google\\Chrome, or the domain's Group Policy) can change it"};
}

std::unique_ptr<SessionOpener> make_session_opener(platform::Platform platform, std::unique_ptr<http::Client> http) {
  return std::make_unique<ChromeDriverSessionOpener>(platform, std::move(http));
}

}  // namespace tovikwap

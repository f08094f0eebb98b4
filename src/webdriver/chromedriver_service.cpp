#include "webdriver/chromedriver_service.h"

#include <cctype>


namespace tovikwap::webdriver {
namespace {

// The port in ChromeDriver's line "ChromeDriver was started successfully on
// port N."; 0 for any other line.
int started_port(const std::string& line) {
  static const std::string kStarted = "ChromeDriver was started successfully on port ";
  const auto at = line.find(kStarted);
  if (at == std::string::npos) return 0;
  size_t i = at + kStarted.size();
  int port = 0;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && port <= 65535) {
    port = port * 10 + (line[i++] - '0');
  }
  if (i >= line.size() || line[i] != '.' || port > 65535) return 0;
  return port;
}

}  // namespace

Result<std::unique_ptr<ChromeDriverService>> ChromeDriverService::start(platform::Subprocesses& subprocesses,
                                                                        platform::Clock& clock, http::Client& http,
                                                                        const std::string& executable,
                                                                        const Limits& limits) {
  // --port=0: ChromeDriver binds a free port itself and names it once it
  // listens, so no other process can take the port in between.
  auto started = subprocesses.start(executable, {"--port=0"});
  if (!started) {
    return Status::failure("Could not start ChromeDriver " + executable + ": " + started.status().message());
  }
  std::unique_ptr<platform::ChildProcess> process = std::move(*started);
  const auto deadline = clock.now() + limits.driver_start;
  int port = 0;
  while (port == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
    const auto line = left.count() > 0 ? process->read_line(left) : std::nullopt;
    if (!line) {
      const bool ended = !process->running();
      process->stop();
      if (ended) return Status::failure("ChromeDriver " + executable + " stopped right after it was started");
      return Status::failure("ChromeDriver " + executable + " did not get ready within " +
                             std::to_string(limits.driver_start.count() / 1000) + " seconds");
    }
    port = started_port(*line);
  }
  process->discard_output();
  return std::unique_ptr<ChromeDriverService>(
      new ChromeDriverService(http, std::move(process), "http://127.0.0.1:" + std::to_string(port)));
}

ChromeDriverService::~ChromeDriverService() {
  // Asked first, as a ChromeDriver whose start gave no process handle can be
  // stopped no other way. It ends no session of a browser it did not start.
  (void)http_.send(http::Request{"GET", url_ + "/shutdown", "", std::chrono::milliseconds(2000)});
  process_->stop();
}

}  // namespace tovikwap::webdriver

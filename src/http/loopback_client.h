#pragma once

#include <memory>

#include "http/http.h"
#include "platform/clock.h"

namespace tovikwap::http {

// HTTP/1.1 to a server on 127.0.0.1 (ChromeDriver) over one kept-alive
// connection: a request leaves in one write, the answer is read by its
// Content-Length or its chunks (http1.h), and each request has its time limit
// on `clock`, the clock that judges the WebDriver command it carries. A reused
// connection that turns out closed before any byte of the answer arrived is
// replaced once. Only http://127.0.0.1:PORT/... and http://localhost:PORT/...
// addresses.
std::unique_ptr<Client> make_loopback_client(platform::Clock& clock);

}  // namespace tovikwap::http

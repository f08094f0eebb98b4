#pragma once

#include <stdexcept>
#include <string>

namespace tovikwap::webdriver {

// Any failure of the WebDriver client. what() is the description that the
// program prints: ChromeDriver's own message where ChromeDriver gave one.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A wait whose time ran out before its condition held.
class TimeoutError : public Error {
 public:
  using Error::Error;
};

// ChromeDriver refused an action on an element before it reached the page:
// the element was covered, could not take it, or was gone.
class NotPerformedError : public Error {
 public:
  using Error::Error;
};

// The element a reference pointed to is no longer on the page.
class StaleElementError : public NotPerformedError {
 public:
  using NotPerformedError::NotPerformedError;
};

// The tab the session drives is gone: its page crashed, or the tab was
// closed. The browser and the session live on; another tab can serve.
class TabGoneError : public Error {
 public:
  using Error::Error;
};

// The session is gone, with the browser it was attached to.
class SessionGoneError : public Error {
 public:
  using Error::Error;
};

// ChromeDriver or the page behind it stopped answering: a request ran out
// its time limit, or the page did not load within the page-load limit. Later
// requests would only wait as long again.
class UnresponsiveError : public Error {
 public:
  using Error::Error;
};

}  // namespace tovikwap::webdriver

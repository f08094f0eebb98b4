#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace tovikwap {

// How a call to the system ended: ok, or failed with the reason the user
// reads.
class [[nodiscard]] Status {
 public:
  // The failures a caller handles apart from the rest.
  enum class Kind {
    failed,
    // The step saw that it must not go on: the page is not the one it needs
    // (another document, a box holding other text), what must come before it
    // did not hold, or (HTTP) the address is one the client does not ask or
    // the port does not speak HTTP.
    refused,
    // What was asked for is not there (no element matches, no window shows
    // it).
    absent,
    // The other program refused the action before it reached anything: the
    // element was covered, could not take it, or was gone.
    not_performed,
    // The element a reference pointed to is no longer on the page: also not
    // performed.
    stale,
    // Another holder has it for now (a lock): asking later may succeed.
    busy,
    // A wait's time ran out before its condition held.
    timed_out,
    // What was asked did not answer within its limit: asking again would
    // only wait as long again.
    unresponsive,
    // The browser's tab that was asked is gone: crashed, or closed.
    tab_gone,
    // The browser that was asked is gone.
    browser_gone,
    // No answer came from the other end, or only a refusal by it or by a
    // proxy on the way.
    unreachable,
  };

  Status() = default;  // ok
  static Status failure(std::string message, Kind kind = Kind::failed) { return Status(std::move(message), kind); }

  bool ok() const { return !failed_; }
  // Why it failed; empty when ok.
  const std::string& message() const { return message_; }
  Kind kind() const { return kind_; }
  // The action did not reach the page: refused before it, or aimed at an
  // element the page had already replaced.
  bool not_performed() const { return kind_ == Kind::not_performed || kind_ == Kind::stale; }

 private:
  Status(std::string message, Kind kind) : failed_(true), message_(std::move(message)), kind_(kind) {}

  bool failed_ = false;
  std::string message_;
  Kind kind_ = Kind::failed;
};

// A value, or the failed Status that left none. Reads like std::optional:
// true when it holds the value.
template <typename T>
class [[nodiscard]] Result {
 public:
  template <typename U = T>
    requires std::is_constructible_v<T, U &&> && (!std::is_same_v<std::remove_cvref_t<U>, Status>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& value) : value_(std::forward<U>(value)) {}
  // `failure` is a failed Status.
  Result(Status failure) : status_(std::move(failure)) {}

  bool ok() const { return status_.ok(); }
  explicit operator bool() const { return ok(); }
  const Status& status() const { return status_; }

  // The value; reading a failed result is a fault of the program, never a
  // path of a run, and stops it here rather than reading nothing.
  T& operator*() { return checked(); }
  const T& operator*() const { return const_cast<Result&>(*this).checked(); }
  T* operator->() { return &checked(); }
  const T* operator->() const { return &const_cast<Result&>(*this).checked(); }

 private:
  T& checked() {
    if (!value_) std::abort();
    return *value_;
  }

  std::optional<T> value_;
  Status status_;
};

}  // namespace tovikwap

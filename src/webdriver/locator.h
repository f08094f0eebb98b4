#pragma once

#include <string>

namespace tovikwap::webdriver {

struct Locator {
  enum class By { xpath, css };
  By by = By::xpath;
  std::string expression;

  // "xpath //span[...]", for descriptions of failures.
  std::string describe() const {
    return std::string(by == By::xpath ? "xpath " : "css selector ") + expression;
  }
  bool operator==(const Locator&) const = default;
};

}  // namespace tovikwap::webdriver

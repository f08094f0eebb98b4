#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tovikwap {

// How a step left the run: go on, or end it (every ending exits with 0).
enum class [[nodiscard]] Flow { go_on, stop };

// Recipients of a file_multiple job: full number to its file paths, in the
// order in which the numbers first appeared. A number given again keeps its
// place and gets a fresh list.
class RecipientMap {
 public:
  using Entry = std::pair<std::string, std::vector<std::string>>;

  // Puts a fresh empty list under the number and returns it.
  std::vector<std::string>& fresh_list(const std::string& full_number) {
    for (auto& entry : entries_) {
      if (entry.first == full_number) {
        entry.second.clear();
        return entry.second;
      }
    }
    entries_.emplace_back(full_number, std::vector<std::string>{});
    return entries_.back().second;
  }

  const std::vector<Entry>& entries() const { return entries_; }
  bool operator==(const RecipientMap&) const = default;

 private:
  std::vector<Entry> entries_;
};

// The arguments of the task runner, whose shape depends on the task.
using PhoneArg = std::variant<std::string, std::vector<std::string>>;
using FileArg = std::variant<std::vector<std::string>, RecipientMap>;

inline constexpr const char* kCountryCode = "91";

// The ten digits that the command line gave, from a full number.
inline std::string ten_digit(const std::string& full_number) {
  return full_number.size() > 2 ? full_number.substr(2) : std::string();
}

}  // namespace tovikwap

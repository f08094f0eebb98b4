#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/status.h"

namespace tovikwap {

// How a step left the run: go on, or end it (every ending exits with 0).
enum class [[nodiscard]] Flow { go_on, stop };

inline constexpr const char* kCountryCode = "91";

// The ten digits that the command line gave, from a full number.
inline std::string ten_digit(const std::string& full_number) {
  return full_number.size() > 2 ? full_number.substr(2) : std::string();
}

// A message to type into the chat, read once from the command line.
struct Message {
  std::vector<std::string> lines;  // typed one by one, each ended by Shift+Enter
  // Why it cannot be typed as it is; ok when it can.
  Status typable;
  // Nothing but whitespace: the web client would send nothing.
  bool blank = false;
};

// Numbers below are full numbers (country code first), and paths are in the
// system's full form, checked to name regular files when the job was read.

// A recipient of one call of deliver(): its place in the job, from 0, and
// its number. A call that cannot reach the browser still gives each an
// outcome.
struct Recipient {
  std::uint64_t index;
  std::string number;
};

// One text per number, each prefilled through the chat's send address.
struct TextJob {
  struct Entry {
    std::string number;
    std::string text;  // percent-encoded as the command line gave it
  };
  std::vector<Entry> messages;

  std::vector<Recipient> recipients() const {
    std::vector<Recipient> all;
    for (std::uint64_t i = 0; i < messages.size(); ++i) all.push_back({i, messages[i].number});
    return all;
  }
};

// Files to one number.
struct FileJob {
  std::string number;
  std::vector<std::string> paths;

  std::vector<Recipient> recipients() const { return {{0, number}}; }
};

// Each number its own files, in the order in which the numbers first
// appeared. A number given again keeps its place and gets a fresh list.
struct FileMultipleJob {
  struct Group {
    std::string number;
    std::vector<std::string> paths;
    bool operator==(const Group&) const = default;
  };
  std::vector<Group> groups;

  std::vector<Recipient> recipients() const {
    std::vector<Recipient> all;
    for (std::uint64_t i = 0; i < groups.size(); ++i) all.push_back({i, groups[i].number});
    return all;
  }

  // Puts a fresh empty list under the number and returns it.
  std::vector<std::string>& fresh_list(const std::string& number) {
    for (auto& group : groups) {
      if (group.number == number) {
        group.paths.clear();
        return group.paths;
      }
    }
    return groups.emplace_back(Group{number, {}}).paths;
  }
};

// One triple of a mix job: a file and a message to one number. Combined: the
// message is the file's caption and both go with one click; otherwise the
// file goes first and the message is typed into the chat after it.
struct MixTriple {
  std::string number;
  std::string path;
  Message message;
  bool combined = false;
  // Its place among the job's triples, from 0.
  std::uint64_t index = 0;

  std::vector<Recipient> recipients() const { return {{index, number}}; }
};

// What one call of deliver() sends: a mode's job, or a piece of it; send()
// takes each alternative.
using Job = std::variant<TextJob, FileJob, FileMultipleJob, MixTriple>;

}  // namespace tovikwap

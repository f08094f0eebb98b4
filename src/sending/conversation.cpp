/*
 * Judges from two looks at a chat's outgoing messages whether a send shows there and is marked
 * sent. new_messages() narrows the later look to what follows the baseline; read_conversation()
 * then gives each expected file a message of its own and looks for the text, among the files'
 * messages when there are files. The results of new_messages() point into the caller's `now`, so
 * that vector must outlive them unchanged.
 */
#include "sending/conversation.h"

#include <algorithm>
#include <numeric>
#include <set>

#include "sending/message_text.h"

namespace tovikwap {

Baseline baseline_of(const std::vector<OutgoingMessage>& messages) {
  Baseline baseline;
  for (const OutgoingMessage& message : messages) baseline.ids.push_back(message.id);
  return baseline;
}

std::vector<const OutgoingMessage*> new_messages(const std::vector<OutgoingMessage>& now, const Baseline& before) {
  const std::set<std::string> known(before.ids.begin(), before.ids.end());
  // With the baseline a, b and the page now showing x, a, b, c, this ends at 3: x is passed over
  // and only c is new. If no baseline message is shown any more it stays 0 and every message
  // counts as new.
  size_t first_after = 0;
  for (size_t i = 0; i < now.size(); ++i) {
    if (known.count(now[i].id) > 0) first_after = i + 1;
  }
  std::vector<const OutgoingMessage*> fresh;
  for (size_t i = first_after; i < now.size(); ++i) {
    if (known.count(now[i].id) == 0) fresh.push_back(&now[i]);
  }
  return fresh;
}

namespace {

bool done(const OutgoingMessage& message) { return message.sent && !message.pending; }

}  // namespace

Reading read_conversation(const std::vector<OutgoingMessage>& now, const Baseline& before, const Expected& expected) {
  const std::vector<const OutgoingMessage*> fresh = new_messages(now, before);
  std::vector<bool> claimed(fresh.size(), false);
  const auto carries_text = [&](const OutgoingMessage& message) {
    return expected.text && message.text && same_shown_text(*expected.text, *message.text);
  };
  const auto carries_no_text = [](const OutgoingMessage& message) {
    return !message.text || same_shown_text("", *message.text);
  };
  // The message each file is carried by, an index into `fresh`.
  std::vector<std::optional<size_t>> carrier(expected.files.size());
  // Takes the first unclaimed message that fits. A file that already has a carrier keeps it, so a
  // later, weaker test cannot replace an earlier match.
  const auto claim = [&](size_t file, auto fits) {
    for (size_t j = 0; j < fresh.size() && !carrier[file]; ++j) {
      if (!claimed[j] && fits(*fresh[j])) {
        claimed[j] = true;
        carrier[file] = j;
      }
    }
  };
  // Longer names first, so that "a.pdf" does not take the message of
  // "data.pdf".
  std::vector<size_t> by_length(expected.files.size());
  std::iota(by_length.begin(), by_length.end(), 0);
  std::stable_sort(by_length.begin(), by_length.end(),
                   [&](size_t a, size_t b) { return expected.files[a].size() > expected.files[b].size(); });
  for (size_t file : by_length) {
    const std::string& name = expected.files[file];
    claim(file, [&](const OutgoingMessage& m) { return !name.empty() && m.shown.find(name) != std::string::npos; });
  }
  // Runs only after every name has been tried, so a file without a visible name cannot take a
  // message that names another file.
  for (size_t file = 0; file < carrier.size(); ++file) {
    if (expected.text) claim(file, carries_text);
    claim(file, carries_no_text);
  }

  Reading reading;
  if (!expected.files.empty()) {
    reading.files.shown = std::all_of(carrier.begin(), carrier.end(), [](const auto& c) { return c.has_value(); });
    // The check of `shown` comes first because `*c` may be read only when every file has a
    // carrier.
    reading.files.sent = reading.files.shown && std::all_of(carrier.begin(), carrier.end(), [&](const auto& c) {
                           return done(*fresh[*c]);
                         });
  }
  if (expected.text) {
    const OutgoingMessage* with_text = nullptr;
    if (expected.files.empty()) {
      for (size_t j = 0; j < fresh.size() && !with_text; ++j) {
        if (carries_text(*fresh[j])) with_text = fresh[j];
      }
    } else {
      for (const auto& c : carrier) {
        if (c && !with_text && carries_text(*fresh[*c])) with_text = fresh[*c];
      }
    }
    reading.text.shown = with_text != nullptr;
    reading.text.sent = with_text != nullptr && done(*with_text);
  }
  return reading;
}

}  // namespace tovikwap

#pragma once

#include <optional>
#include <string>
#include <vector>

// What a recipient's conversation shows of a send: the evidence a turn
// reads before it calls a message or file sent. Nothing here touches the
// page; webclient.h reads the messages off it.
namespace tovikwap {

// One outgoing message of the open chat, as one look at the page read it.
struct OutgoingMessage {
  // Its identity as the page gives it, or "#<position>" among the chat's
  // outgoing messages where the page gives none.
  std::string id;
  // The text or caption it shows; nullopt when it shows none, or when the
  // look did not read it (a message the turn already knew).
  std::optional<std::string> text;
  // All it shows as text: a file's name, where the page shows one, is in it.
  std::string shown;
  // Its own status says it is still on its way (the clock, the pending
  // label, an upload in progress).
  bool pending = false;
  // Its own status icon says the client has sent it.
  bool sent = false;

  bool operator==(const OutgoingMessage&) const = default;
};

// The chat's outgoing messages just before a send click, by identity.
struct Baseline {
  std::vector<std::string> ids;
};
Baseline baseline_of(const std::vector<OutgoingMessage>& messages);

// The messages that came after the baseline: after the newest of its
// messages still shown, and none of them. Messages the page loads above
// it (older history) never count.
std::vector<const OutgoingMessage*> new_messages(const std::vector<OutgoingMessage>& now, const Baseline& before);

// What a send click should bring into the chat.
struct Expected {
  // The text of a message, or the caption of files sent with one; compared
  // as the page shows text.
  std::optional<std::string> text;
  // The names of the files sent, each its own message as the client sends
  // them.
  std::vector<std::string> files;
};

// How much of a part of what was sent the conversation shows.
struct PartShown {
  // New messages carry all of it.
  bool shown = false;
  // And each of those messages says it was sent.
  bool sent = false;
};

// What the conversation shows of the expected text and files.
struct Reading {
  PartShown text;
  PartShown files;
};

// Reads the messages after the baseline for what was expected. A file is
// carried by a new message that shows its name; where the page shows no
// name, by the new message that carries the caption; else by a new
// message that carries no text, one per file. A text is carried by a new
// message that shows it and nothing else (with files, by one of theirs).
Reading read_conversation(const std::vector<OutgoingMessage>& now, const Baseline& before, const Expected& expected);

}  // namespace tovikwap

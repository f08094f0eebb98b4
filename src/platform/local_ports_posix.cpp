/*
 * Tells whose process listens on a loopback port from the kernel's TCP tables. listener_owner
 * reads the IPv4 and IPv6 tables and hands their text to listening_uids, which keeps the rows
 * whose state, port and address fit; their uids are then compared with this process's own.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/local_ports.h"

namespace tovikwap::platform {
namespace {

constexpr unsigned kListenState = 0x0A;

// The whole text must be hex and fit 32 bits: "1F90" gives 8080, while "" and "1F9G" fail.
bool parse_hex(std::string_view text, std::uint32_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The kernel prints each 32-bit word of an address as it lies in memory,
// read as a native integer: parsing the hex back gives the same word.
bool parse_words(std::string_view hex, std::vector<std::uint32_t>& words) {
  // Eight digits make one word (IPv4), 32 make four (IPv6).
  if (hex.empty() || hex.size() % 8 != 0) return false;
  for (size_t at = 0; at < hex.size(); at += 8) {
    std::uint32_t word = 0;
    if (!parse_hex(hex.substr(at, 8), word)) return false;
    words.push_back(word);
  }
  return true;
}

// 127.0.0.1 or any address, in IPv4 or IPv6 (where 127.0.0.1 is
// ::ffff:127.0.0.1 and the any address of a dual-stack socket covers it).
bool reaches_loopback(const std::vector<std::uint32_t>& words) {
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  if (words.size() == 1) return words[0] == loopback || words[0] == 0;
  if (words.size() != 4 || words[0] != 0 || words[1] != 0) return false;
  return (words[2] == 0 && words[3] == 0) || (words[2] == htonl(0xFFFF) && words[3] == loopback);
}

}  // namespace

std::vector<unsigned> listening_uids(std::string_view proc_net_table, std::uint16_t port) {
  std::vector<unsigned> uids;
  std::istringstream lines{std::string(proc_net_table)};
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned uid = 0;
    // The uid is the eighth column; a line too short or malformed to give it is skipped.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view local_view(local);
    std::vector<std::uint32_t> address;
    std::uint32_t local_port = 0, socket_state = 0;
    // "0100007F:1F90" splits into one address word and port 8080; the port needs no byte swap.
    if (!parse_hex(local_view.substr(colon + 1), local_port) || !parse_hex(state, socket_state) ||
        !parse_words(local_view.substr(0, colon), address)) {
      continue;
    }
    if (socket_state == kListenState && local_port == port && reaches_loopback(address)) uids.push_back(uid);
  }
  return uids;
}

PortOwner listener_owner(std::uint16_t port) {
  bool found = false;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::stringstream text;
    // A table that cannot be opened gives empty text and so no uids.
    text << in.rdbuf();
    for (unsigned uid : listening_uids(text.str(), port)) {
      // One foreign listener settles the answer, whatever was found before it.
      if (uid != ::geteuid()) return PortOwner::other_user;
      found = true;
    }
  }
  return found ? PortOwner::this_user : PortOwner::unknown;
}

}  // namespace tovikwap::platform

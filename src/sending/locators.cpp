#include "sending/locators.h"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "sending/locator_table.h"

namespace tovikwap {
namespace {

using nlohmann::json;

// Every locator by its name in the table.
constexpr std::array<std::pair<const char*, webdriver::Locator Locators::*>, 18> kNames{{
    {"chat_list", &Locators::chat_list},
    {"login_qr_code", &Locators::login_qr_code},
    {"invalid_number_notice", &Locators::invalid_number_notice},
    {"footer_send_button", &Locators::footer_send_button},
    {"pending_marker", &Locators::pending_marker},
    {"pending_icon", &Locators::pending_icon},
    {"attach_clip", &Locators::attach_clip},
    {"file_input", &Locators::file_input},
    {"image_file_input", &Locators::image_file_input},
    {"preview_send_icon", &Locators::preview_send_icon},
    {"upload_cancel_icon", &Locators::upload_cancel_icon},
    {"message_box", &Locators::message_box},
    {"caption_box", &Locators::caption_box},
    {"compose_box", &Locators::compose_box},
    {"outgoing_message", &Locators::outgoing_message},
    {"message_id", &Locators::message_id},
    {"message_text", &Locators::message_text},
    {"message_sent", &Locators::message_sent},
}};

webdriver::Locator Locators::* member(const std::string& name) {
  for (const auto& [known, field] : kNames) {
    if (name == known) return field;
  }
  return nullptr;
}

// Puts the entries of one group ("every_build", or a build's) into `into`,
// each name noted in `named`.
Status read_group(const json& group, const std::string& where, Locators& into, std::vector<std::string>& named) {
  if (!group.is_object()) return Status::failure(where + " is not an object of named locators");
  for (const auto& [name, entry] : group.items()) {
    const std::string at = where + "." + name;
    const auto field = member(name);
    if (field == nullptr) return Status::failure(at + ": the program uses no locator of that name");
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_string()) {
      return Status::failure(at + ": a locator is [\"xpath\" or \"css selector\", \"expression\"]");
    }
    const std::string strategy = entry[0].get<std::string>();
    webdriver::Locator locator;
    if (strategy == "xpath") {
      locator.by = webdriver::Locator::By::xpath;
    } else if (strategy == "css selector") {
      locator.by = webdriver::Locator::By::css;
    } else {
      return Status::failure(at + ": \"" + strategy + "\" is no strategy; use \"xpath\" or \"css selector\"");
    }
    locator.expression = entry[1].get<std::string>();
    if (locator.expression.empty()) return Status::failure(at + ": the expression is empty");
    // A selector finds elements; the identity is a value, which only an
    // XPath yields.
    if (field == &Locators::message_id && locator.by != webdriver::Locator::By::xpath) {
      return Status::failure(at + ": a message's identity is an \"xpath\" that yields a value");
    }
    into.*field = std::move(locator);
    named.push_back(name);
  }
  return {};
}

// Where a JSON syntax error lies, as an editor counts: line and column of
// the character at `byte` (the parser's count, from 1), columns in
// characters, not bytes.
std::string line_and_column(const std::string& text, std::size_t byte) {
  const std::size_t at = std::min(byte == 0 ? 0 : byte - 1, text.size());
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The parser's own words for a syntax error, after the position it puts
// in front of them.
std::string syntax_error_words(const json::parse_error& error) {
  const std::string what = error.what();
  const std::size_t position = what.find("parse error");
  const std::size_t words = position == std::string::npos ? std::string::npos : what.find(": ", position);
  return words == std::string::npos ? what : what.substr(words + 2);
}

// The table's entries for the build over `base`; the other build's entries
// are checked and left out.
Result<LocatorSet> read_table(int build, const Locators& base, const std::string& text) {
  json table;
  // The JSON library fails by throwing; here that becomes the file's refusal,
  // placed where an editor shows it (a comma left after the last entry, say).
  try {
    table = json::parse(text);
  } catch (const json::parse_error& error) {
    return Status::failure("a JSON syntax error at " + line_and_column(text, error.byte) + ": " +
                           syntax_error_words(error));
  }
  if (!table.is_object()) return Status::failure("it is not a JSON object");
  LocatorSet set{build, base, "", {}};
  for (const auto& [key, group] : table.items()) {
    if (key == "every_build") {
      if (Status read = read_group(group, key, set.locators, set.overridden); !read.ok()) return read;
    } else if (key == "by_build") {
      if (!group.is_object()) return Status::failure("by_build is not an object of builds");
      for (const auto& [which, entries] : group.items()) {
        if (which != "1" && which != "2") return Status::failure("by_build." + which + ": there are builds 1 and 2");
        Locators other = base;
        std::vector<std::string> other_names;
        const bool ours = which == std::to_string(build);
        const Status read = read_group(entries, "by_build." + which, ours ? set.locators : other,
                                       ours ? set.overridden : other_names);
        if (!read.ok()) return read;
      }
    } else {
      return Status::failure(key + ": the table has every_build and by_build");
    }
  }
  const auto position = [](const std::string& name) {
    return std::find_if(kNames.begin(), kNames.end(), [&](const auto& entry) { return name == entry.first; });
  };
  std::sort(set.overridden.begin(), set.overridden.end(),
            [&](const std::string& a, const std::string& b) { return position(a) < position(b); });
  return set;
}

Locators built_in(int build) {
  auto set = read_table(build, Locators{}, locator_table::kBuiltIn);
  // The built-in table is the program's own and a unit test reads both
  // builds of it: it cannot fail here.
  return set ? set->locators : Locators{};
}

}  // namespace

std::vector<std::pair<std::string, webdriver::Locator>> named_locators(const Locators& locators) {
  std::vector<std::pair<std::string, webdriver::Locator>> named;
  for (const auto& [name, field] : kNames) named.emplace_back(name, locators.*field);
  return named;
}

// Each build's set is read from the table when it is first asked for: a
// run asks for its own build only.
const Locators& locators_for_build(int build) {
  if (build == 2) {
    static const Locators build2 = built_in(2);
    return build2;
  }
  static const Locators build1 = built_in(1);
  return build1;
}

Result<LocatorSet> override_locators(int build, const std::string& file, const std::string& text) {
  auto set = read_table(build, locators_for_build(build), text);
  if (!set) return Status::failure(file + ": " + set.status().message());
  set->override_file = file;
  return set;
}

LocatorSet load_locators(platform::FileSystem& files, int build) {
  LocatorSet built_in_set{build, locators_for_build(build), "", {}, {}};
  const std::string folder = files.program_folder();
  if (folder.empty()) return built_in_set;
  const char separator = platform::native_path_style() == platform::PathStyle::windows ? '\\' : '/';
  const std::string file = folder + separator + kLocatorOverrideFile;
  const auto text = files.read_file(platform::utf8_path(file));
  if (!text) {
    built_in_set.problem = text.status();
    return built_in_set;
  }
  if (!*text) return built_in_set;
  auto set = override_locators(build, file, **text);
  if (!set) {
    built_in_set.problem = set.status();
    return built_in_set;
  }
  return *set;
}

}  // namespace tovikwap

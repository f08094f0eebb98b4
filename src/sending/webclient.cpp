#include "sending/webclient.h"

#include "session/session.h"
#include "webdriver/wait.h"

namespace tovikwap {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters that stand in a query value as they are; "&" and "#" are left
// out because they would end the value.
bool stays_in_query(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$'()*+,;=:@/?").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string encode_query_value(std::string_view text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += text.substr(i, 3);
      i += 2;
    } else if (stays_in_query(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string send_address(const std::string& full_number, const std::optional<std::string>& text) {
  std::string address = std::string(kWebClientAddress) + "/send?phone=" + full_number;
  if (text) address += "&text=" + encode_query_value(*text);
  return address;
}

bool is_invalid_number(Env& env, webdriver::Session& driver) {
  try {
    webdriver::wait_for_presence(driver, env.platform.clock, env.locators.invalid_number_notice, 4);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void wait_for_pending(Env& env, webdriver::Session& driver) {
  platform::Clock& clock = env.platform.clock;
  const auto give_up = clock.now() + kPendingBound;
  try {
    while (clock.now() < give_up) {
      set_focus(env);
      webdriver::wait_for_clickable(driver, clock, env.locators.pending_marker, 5);
    }
  } catch (const std::exception&) {
    // The first look that finds nothing pending, or any failure, ends it.
  }
}

void wait_for_upload(Env& env, webdriver::Session& driver, int seconds) {
  platform::Clock& clock = env.platform.clock;
  const auto give_up = clock.now() + kUploadBound;
  try {
    while (clock.now() < give_up) {
      webdriver::wait_for_presence(driver, clock, env.locators.upload_cancel_icon, seconds);
    }
  } catch (const std::exception&) {
    // The first wait that finds no upload icon ends it.
  }
}

void attach_files(Env& env, webdriver::Session& driver, const webdriver::Locator& input,
                  const std::vector<std::string>& paths) {
  platform::Clock& clock = env.platform.clock;
  const auto clip = webdriver::wait_for_presence(driver, clock, env.locators.attach_clip, 60);
  set_focus(env);
  driver.click(clip);
  const auto file_input = webdriver::wait_for_presence(driver, clock, input, 60);
  driver.send_keys(file_input, file_list_pieces(paths, platform::native_path_style()));
}

std::vector<std::string> file_list_pieces(const std::vector<std::string>& paths, platform::PathStyle style) {
  std::vector<std::string> pieces;
  for (const auto& path : paths) {
    if (!pieces.empty()) pieces.emplace_back("\n");
    std::string piece = path;
    if (style == platform::PathStyle::windows) {
      for (char& c : piece) {
        if (c == '/') c = '\\';
      }
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::string file_list_value(const std::vector<std::string>& paths, platform::PathStyle style) {
  std::string value;
  for (const auto& piece : file_list_pieces(paths, style)) value += piece;
  return value;
}

void type_lines(webdriver::Session& driver, const webdriver::Element& box, const std::string& text) {
  static const std::string kSeparator = "%0a";
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(kSeparator, start);
    const std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!piece.empty()) driver.send_keys(box, {piece});
    driver.shift_enter();
    if (end == std::string::npos) break;
    start = end + kSeparator.size();
  }
}

}  // namespace tovikwap

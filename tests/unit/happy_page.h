#pragma once

#include <string>

#include "fakes.h"

namespace tovikwap::testing {

// The text a send address carries in its "text" parameter, %XX and "+"
// decoded, as the web client puts it into the compose box.
inline std::string prefilled_text(const std::string& url) {
  const auto at = url.find("&text=");
  if (at == std::string::npos) return {};
  std::string text;
  for (size_t i = at + 6; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size()) {
      text += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      text += url[i] == '+' ? ' ' : url[i];
    }
  }
  return text;
}

// A logged-in web client on which every send goes through: the chat (its
// compose box holding the address's text), the attach menu and the preview
// are there as soon as a chat opens; a send button empties its box, the
// preview's send icon closes the preview.
inline void make_happy(FakeWorld& world) {
  const Locators& loc = world.loc();
  world.page.on_navigate = [&world, &loc](const std::string& url) {
    for (const auto* locator : {&loc.chat_list, &loc.footer_send_button, &loc.attach_clip, &loc.file_input,
                                &loc.image_file_input, &loc.preview_send_icon, &loc.message_box, &loc.caption_box}) {
      world.page.show(*locator);
    }
    world.page.text[loc.message_box.expression] = prefilled_text(url);
  };
  world.page.acts_on_click[loc.footer_send_button.expression] = [&world, &loc] {
    world.page.text[loc.message_box.expression].clear();
  };
  world.page.acts_on_click[loc.preview_send_icon.expression] = [&world, &loc] {
    world.page.show(loc.preview_send_icon, 0ms, 0ms);
    world.page.show(loc.caption_box, 0ms, 0ms);
  };
}

}  // namespace tovikwap::testing

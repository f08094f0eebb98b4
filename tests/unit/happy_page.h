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

// The name a chat shows for a file sent from `path`.
inline std::string shown_file_name(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A logged-in web client on which every send goes through: the chat (its
// compose box holding the address's text) and the attach menu are there as
// soon as a chat opens, the preview once files are given to a file input. A send button click empties its box
// and shows the message in the chat; the preview's send icon closes the
// preview and shows a message per file, the caption with the first. Each
// message is sent `world.page_sends_in` after it shows, and shows in every
// later page of its chat.
inline void make_happy(FakeWorld& world) {
  const Locators& loc = world.loc();
  world.page.on_navigate = [&world, &loc](const std::string& url) {
    const auto phone = url.find("phone=");
    world.chat = phone == std::string::npos ? "" : url.substr(phone + 6, url.find('&', phone) - phone - 6);
    world.page.outgoing = world.chats[world.chat];
    for (const auto* locator : {&loc.chat_list, &loc.footer_send_button, &loc.attach_clip, &loc.file_input,
                                &loc.image_file_input, &loc.message_box, &loc.compose_box}) {
      world.page.show(*locator);
    }
    world.page.text[loc.compose_box.expression] = prefilled_text(url);
  };
  world.page.acts_on_click[loc.footer_send_button.expression] = [&world, &loc] {
    FakePage& page = world.page;
    std::string& box = page.text[loc.compose_box.expression].empty() ? page.text[loc.message_box.expression]
                                                                     : page.text[loc.compose_box.expression];
    if (box.empty()) return;
    const TimePoint now = world.clock.now();
    page.outgoing.push_back({numbered("m", ++world.messages_shown), box, box, now, now + world.page_sends_in});
    world.chats[world.chat].push_back(page.outgoing.back());
    page.text[loc.compose_box.expression].clear();
    page.text[loc.message_box.expression].clear();
  };
  for (const auto* input : {&loc.file_input, &loc.image_file_input}) {
    world.page.acts_on_keys[input->expression] = [&world, &loc] {
      world.page.show(loc.preview_send_icon);
      world.page.show(loc.caption_box);
    };
  }
  world.page.acts_on_click[loc.preview_send_icon.expression] = [&world, &loc] {
    FakePage& page = world.page;
    std::string& images = page.text[loc.image_file_input.expression];
    std::string& paths = images.empty() ? page.text[loc.file_input.expression] : images;
    std::optional<std::string> caption;
    if (!page.text[loc.caption_box.expression].empty()) caption = page.text[loc.caption_box.expression];
    const TimePoint now = world.clock.now();
    for (size_t from = 0; from <= paths.size();) {
      const size_t end = std::min(paths.find('\n', from), paths.size());
      const std::string name = shown_file_name(paths.substr(from, end - from));
      page.outgoing.push_back({numbered("m", ++world.messages_shown), caption,
                               name + (caption ? "\n" + *caption : ""), now, now + world.page_sends_in});
      world.chats[world.chat].push_back(page.outgoing.back());
      caption.reset();
      from = end + 1;
    }
    paths.clear();
    page.text[loc.caption_box.expression].clear();
    page.show(loc.preview_send_icon, 0ms, 0ms);
    page.show(loc.caption_box, 0ms, 0ms);
  };
}

}  // namespace tovikwap::testing

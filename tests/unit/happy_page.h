#pragma once

#include "fakes.h"

namespace tovikwap::testing {

// A web client on which every send goes through: the chat, the attach menu
// and the preview are there as soon as a chat opens.
inline void make_happy(FakeWorld& world) {
  const Locators& loc = world.loc();
  world.page.on_navigate = [&world, &loc](const std::string&) {
    for (const auto* locator : {&loc.footer_send_button, &loc.attach_clip, &loc.file_input, &loc.image_file_input,
                                &loc.preview_send_icon, &loc.message_box, &loc.caption_box}) {
      world.page.show(*locator);
    }
  };
}

}  // namespace tovikwap::testing

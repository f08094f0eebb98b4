#include "sending/locators.h"

#include "sending/locator_table.h"

namespace tovikwap {
namespace {

webdriver::Locator locator(const locator_table::Entry& entry) { return {entry.by, entry.expression}; }

Locators make_locators(const locator_table::Entry& message_box, const locator_table::Entry& caption_box) {
  namespace table = locator_table;
  return Locators{
      locator(table::invalid_number_notice),
      locator(table::footer_send_button),
      locator(table::pending_marker),
      locator(table::attach_clip),
      locator(table::file_input),
      locator(table::image_file_input),
      locator(table::preview_send_icon),
      locator(table::upload_cancel_icon),
      locator(message_box),
      locator(caption_box),
  };
}

}  // namespace

const Locators& locators_for_build(int build) {
  static const Locators build1 =
      make_locators(locator_table::build1::message_box, locator_table::build1::caption_box);
  static const Locators build2 =
      make_locators(locator_table::build2::message_box, locator_table::build2::caption_box);
  return build == 2 ? build2 : build1;
}

}  // namespace tovikwap

#include "sending/locators.h"

namespace tovikwap {
namespace {

using By = webdriver::Locator::By;

Locators make_locators(const char* message_box, const char* caption_box) {
  return Locators{
      {By::xpath, "//text()[contains(.,'Phone number shared via url is invalid.')]/.."},
      {By::xpath, R"(//*[@id="main"]/footer/div[1]/div/span/div/div[2]/div[2]/button)"},
      {By::xpath, "//span[@aria-label=' Pending ']"},
      {By::xpath, R"(//span[@data-icon="clip"])"},
      {By::css, R"(input[type="file"])"},
      {By::xpath, R"(//input[contains(@accept, "image")])"},
      {By::xpath, R"(*//span[contains(@data-icon, "send")])"},
      {By::xpath, "//span[contains(@data-icon, 'audio-cancel-noborder')]"},
      {By::xpath, message_box},
      {By::xpath, caption_box},
  };
}

}  // namespace

const Locators& locators_for_build(int build) {
  static const Locators build1 = make_locators(
      "//div[contains(@title, 'Type a message') and contains(@data-tab, '10')]",
      "//div[contains(@data-testid, 'drawer-middle')]/span/div[1]/span/div[1]/div/div[2]/div/div[1]/div[3]/div/div/"
      "div[2]/div[1]/div[2]");
  static const Locators build2 = make_locators(
      "//div[contains(@class, 'copyable-text selectable-text') and contains(@data-tab, '9')]",
      "//div[contains(@role, 'presentation')]/../../../..//div[text()='Type a message']/..//div[contains(@class, "
      "'copyable-text')]");
  return build == 2 ? build2 : build1;
}

}  // namespace tovikwap

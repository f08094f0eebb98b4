/*
 * Checks the waits on page elements against a FakePage that shares a FakeClock, so a minute's wait
 * takes no real time and elapsed times can be compared exactly. A test schedules when the element
 * shows, runs a wait and reads both the answer and the clock. Success may come up to 50 ms late,
 * while a timeout must use its limit in full.
 */
#include "webdriver/wait.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace tovikwap::testing {
namespace {

const webdriver::Locator kButton{webdriver::Locator::By::xpath, "//button[@id='send']"};

TEST(Wait, PresenceReturnsWithin50msOfTheElementShowing) {
  FakeClock clock;
  FakePage page(clock);
  page.show(kButton, 1234ms);
  EXPECT_EQ(webdriver::wait_for_presence(page, clock, kButton, std::chrono::seconds(60))->id, kButton.expression);
  EXPECT_GE(clock.elapsed(), 1234ms);
  EXPECT_LE(clock.elapsed(), 1234ms + 50ms);
}

TEST(Wait, TimeoutNamesTheLocatorAndTakesTheWholeTime) {
  FakeClock clock;
  FakePage page(clock);
  const auto element = webdriver::wait_for_presence(page, clock, kButton, std::chrono::seconds(60));
  ASSERT_FALSE(element.ok()) << "the wait did not time out";
  EXPECT_EQ(element.status().kind(), Status::Kind::timed_out);
  EXPECT_EQ(element.status().message(),
            "Timed out after 60 seconds waiting for the element located by xpath //button[@id='send'] to be "
            "present");
  EXPECT_EQ(clock.elapsed(), 60000ms);
}

// The yes/no questions answer no only after the whole limit, and yes as soon
// as the element shows.
TEST(Wait, QuestionsAnswerNoOnlyAfterTheWholeLimit) {
  FakeClock clock;
  FakePage page(clock);
  // The first question runs from 0 to 5000 ms and misses the element. The second has its own 5 s,
  // counted from 5000 ms, and finds it at about 6000 ms.
  page.show(kButton, 6000ms);
  EXPECT_FALSE(*webdriver::clickable_within(page, clock, kButton, std::chrono::seconds(5)));
  EXPECT_EQ(clock.elapsed(), 5000ms);
  EXPECT_TRUE(*webdriver::appears_within(page, clock, kButton, std::chrono::seconds(5)));
  EXPECT_GE(clock.elapsed(), 6000ms);
  EXPECT_LE(clock.elapsed(), 6000ms + 50ms);
}

TEST(Wait, ClientFailureFailsTheWaitAtOnce) {
  FakeClock clock;
  FakePage page(clock);
  page.failures["find " + kButton.expression] = "invalid session id";
  const auto element = webdriver::wait_for_presence(page, clock, kButton, std::chrono::seconds(60));
  ASSERT_FALSE(element.ok()) << "the wait did not fail";
  EXPECT_NE(element.status().kind(), Status::Kind::timed_out) << "a client failure was taken for a timeout";
  EXPECT_EQ(element.status().message(), "invalid session id");
  // No time may pass: a lost session cannot recover by waiting.
  EXPECT_EQ(clock.elapsed(), 0ms);
}

}  // namespace
}  // namespace tovikwap::testing

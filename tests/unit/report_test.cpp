#include <gtest/gtest.h>

#include "fakes.h"
#include "reporting/report.h"

namespace tovikwap::testing {
namespace {

TEST(Timestamp, TwelveHourClockWithEnglishHalfOfDay) {
  struct Case {
    platform::LocalTime time;
    const char* expected;
  };
  for (const Case& c : std::initializer_list<Case>{{{2026, 12, 16, 12, 0, 5}, "16/12/2026 12:00:05 PM"},
                                                   {{2026, 1, 2, 0, 0, 5}, "02/01/2026 12:00:05 AM"},
                                                   {{2026, 7, 9, 13, 7, 9}, "09/07/2026 01:07:09 PM"},
                                                   {{2026, 7, 9, 11, 59, 59}, "09/07/2026 11:59:59 AM"}}) {
    EXPECT_EQ(format_timestamp(c.time), c.expected);
  }
}

TEST(Record, ArgumentReplacesPlaceholderOnlyWhenGiven) {
  const platform::LocalTime t{2026, 12, 16, 12, 0, 5};
  EXPECT_EQ(format_record(t, "Error - Please provide full path for %s file(s)!", std::string_view("3")),
            "16/12/2026 12:00:05 PM :: Error - Please provide full path for 3 file(s)!\r\n");
  EXPECT_EQ(format_record(t, "Error - 100% of %s"), "16/12/2026 12:00:05 PM :: Error - 100% of %s\r\n");
}

TEST(Record, EveryLineOfAMultiLineMessageEndsInCrLf) {
  const platform::LocalTime t{2026, 12, 16, 0, 0, 5};
  EXPECT_EQ(format_record(t, "Error - first\nsecond\r\nthird"),
            "16/12/2026 12:00:05 AM :: Error - first\r\nsecond\r\nthird\r\n");
}

TEST(Report, RecordThatCannotBeWrittenGoesToStandardErrorAndRunGoesOn) {
  Transcript transcript;
  std::string bytes;
  FakeClock clock;
  FakeConsole console(transcript);
  FakeDialogs dialogs;
  auto file = std::make_unique<FakeLogFile>(transcript, bytes);
  file->fail = true;
  Report report(std::move(file), clock, console, dialogs);
  report.record("Error - Invalid Phone Number");
  report.line("error");
  EXPECT_EQ(transcript.lines,
            (std::vector<std::string>{
                "err: Could not write to errors.log (disk full): 16/12/2026 02:05:09 PM :: Error - Invalid Phone Number",
                "out: error"}));
  EXPECT_TRUE(bytes.empty());
}

TEST(Report, DialogCarriesTheProgramsTitle) {
  FakeWorld world;
  world.report.showerror("Unauthorised User!");
  EXPECT_EQ(world.dialogs.shown, std::vector<std::string>{"Tovik Whatsapp: Unauthorised User!"});
  EXPECT_TRUE(world.transcript.lines.empty());
}

}  // namespace
}  // namespace tovikwap::testing

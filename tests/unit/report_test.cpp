/*
 * Checks how a record is formatted, encoded and delivered. The first tests call the formatting
 * functions directly; the Report tests send records through fakes for the log file, console and
 * dialogs, and read back what reached errors.log, standard error or the dialog. The FileEncoding
 * test uses the machine's own encoding instead, so it asks for the expected replacement bytes and
 * does not write them down.
 */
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
  // Hours 0 and 12 are both written 12, with AM and PM to tell them apart; 13 becomes 01, and day
  // and month are padded to two digits.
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
  // Without an argument the text is taken as it is: `%s` stays, and the bare percent sign is not
  // read as a format.
  EXPECT_EQ(format_record(t, "Error - 100% of %s"), "16/12/2026 12:00:05 PM :: Error - 100% of %s\r\n");
}

TEST(Record, EveryLineOfAMultiLineMessageEndsInCrLf) {
  const platform::LocalTime t{2026, 12, 16, 0, 0, 5};
  // A lone LF gains a CR, while a CR LF already there is not doubled.
  EXPECT_EQ(format_record(t, "Error - first\nsecond\r\nthird"),
            "16/12/2026 12:00:05 AM :: Error - first\r\nsecond\r\nthird\r\n");
}

// No record is lost: errors.log gets it when it can hold it, with
// replacement characters when its encoding lacks some; standard error tells
// it in full whenever the file does not hold it whole, and the run goes on.
TEST(Report, EveryRecordReachesErrorsLogOrStandardErrorWhole) {
  const std::string stamp = "16/12/2026 02:05:09 PM :: ";
  // Four characters, twelve bytes in UTF-8; the ASCII-only case expects four question marks, one
  // for each character.
  const std::string wrong_file = "Error - Wrong file C:\\\u092b\u093e\u0907\u0932.pdf";  // a name in Devanagari
  enum class Fault { none, ascii_only_encoding, conversion_fails, disk_full, no_file };
  struct Case {
    Fault fault;
    std::string message;
    std::string file;
    std::vector<std::string> errors;
  };
  const std::string phone = "Error - Invalid Phone Number";
  const Case cases[] = {
      {Fault::none, wrong_file, stamp + wrong_file + "\r\n", {}},
      {Fault::ascii_only_encoding, wrong_file, stamp + "Error - Wrong file C:\\????.pdf\r\n",
       {"errors.log holds this record with replacement characters: " + stamp + wrong_file}},
      {Fault::conversion_fails, phone, "", {"Could not write to errors.log (no code page): " + stamp + phone}},
      {Fault::disk_full, wrong_file, "", {"Could not write to errors.log (disk full): " + stamp + wrong_file}},
      {Fault::no_file, phone, "", {"Could not write to errors.log (errors.log is not open): " + stamp + phone}},
  };
  for (const Case& c : cases) {
    Transcript transcript;
    std::string bytes;
    FakeClock clock;
    FakeConsole console(transcript);
    FakeDialogs dialogs;
    FakeFileEncoding encoding;
    // disk_full uses the lossy encoding too: a record that did not get into the file must give one
    // "Could not write" line and no word of replacement characters.
    encoding.ascii_only = c.fault == Fault::ascii_only_encoding || c.fault == Fault::disk_full;
    if (c.fault == Fault::conversion_fails) encoding.failure = "no code page";
    auto file = std::make_unique<FakeLogFile>(transcript, bytes);
    file->fail = c.fault == Fault::disk_full;
    FakeJobLock job_lock;
    // The report takes over the file, while `bytes` stays with the test, so what was written can
    // be read afterwards.
    Report report(c.fault == Fault::no_file ? nullptr : std::move(file), encoding, clock, console, dialogs, job_lock);
    report.record(c.message);
    report.line("error");
    // Failure messages show the fault's place in the enum, for example 3 for disk_full.
    const int at = static_cast<int>(c.fault);
    EXPECT_EQ(bytes, c.file) << at;
    EXPECT_EQ(transcript.with("err: "), c.errors) << at;
    EXPECT_EQ(transcript.lines.back(), "out: error") << at;
  }
}

// errors.log is opened in the working directory through the machine's file
// system; one that cannot be opened is told once, and its records still
// reach standard error.
TEST(Report, OpensErrorsLogOrTellsWhyAndGoesOn) {
  for (const bool opens : {true, false}) {
    FakeWorld world;
    // Has to come before Report::open, which is when the file is opened.
    if (!opens) world.files.fail(FakeFileSystem::Operation::open_append, "errors.log", "permission denied");
    Report report = Report::open(world.env.platform);
    report.record("Error - Invalid Phone Number");
    const std::string record = "16/12/2026 02:05:09 PM :: Error - Invalid Phone Number\r\n";
    if (opens) {
      EXPECT_TRUE(report.log_open().ok());
      EXPECT_EQ(world.files.content("errors.log").value_or(""), record);
      EXPECT_TRUE(world.transcript.with("err: ").empty());
    } else {
      EXPECT_EQ(report.log_open().message(), "permission denied");
      // Standard error gets the record without its closing CR LF, so the last 2 characters are cut
      // off here.
      EXPECT_EQ(world.transcript.with("err: "),
                (std::vector<std::string>{"Cannot open errors.log for appending: permission denied",
                                          "Could not write to errors.log (errors.log is not open): " +
                                              record.substr(0, record.size() - 2)}));
    }
  }
}

// errors.log stays in one encoding: bytes that are not UTF-8 become the
// encoding's replacement for them, and the record says it is not exact.
TEST(FileEncoding, BytesThatAreNotUtf8BecomeAReplacement) {
  platform::FileEncoding& encoding = platform::system_file_encoding();
  // Encoding U+FFFD itself shows what this machine's encoding writes for it, which differs from
  // one encoding to another.
  const auto replacement = encoding.encode("\xEF\xBF\xBD");  // U+FFFD
  ASSERT_TRUE(replacement);
  const std::string r = replacement->bytes;
  // With an empty replacement the cases below would accept bytes that simply vanish.
  ASSERT_FALSE(r.empty());
  struct Case {
    std::string text, bytes;
    bool exact;
  };
  // The literal is split because `\xffb` would be read as one hex escape. 0xC3 needs a
  // continuation byte after it: it alone is replaced, and the `(` stays.
  for (const Case& c : std::initializer_list<Case>{{"Error - plain", "Error - plain", true},
                                                   {"a\xff" "b", "a" + r + "b", false},
                                                   {"\xc3(", r + "(", false}}) {
    const auto text = encoding.encode(c.text);
    ASSERT_TRUE(text) << text.status().message();
    EXPECT_EQ(text->bytes, c.bytes) << c.text;
    EXPECT_EQ(text->exact, c.exact) << c.text;
  }
}

TEST(Report, DialogCarriesTheProgramsTitle) {
  FakeWorld world;
  world.report.showerror("Unauthorised User!");
  EXPECT_EQ(world.dialogs.shown, std::vector<std::string>{"Tovik Whatsapp: Unauthorised User!"});
  EXPECT_TRUE(world.transcript.lines.empty());
}

}  // namespace
}  // namespace tovikwap::testing

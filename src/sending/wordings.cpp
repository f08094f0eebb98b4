/*
 * Holds what four sending modes report when a recipient's turn fails, as tables of function
 * pointers called with the report, the full number and, except for an invalid number, the failure.
 * The handlers write through record() and line(). Each failure handler records a fixed text and
 * then the failure's own reason; they differ in whether and how they name the recipient, and in
 * whether they also print the reason. Nothing here keeps state, so the output follows from the
 * arguments alone.
 */
#include "sending/wordings.h"

#include "job.h"

namespace tovikwap {
namespace {

constexpr const char* kInvalidRecord = "Error - Invalid Phone Number";

// The failure's own description, recorded after a fixed record that does
// not tell it, so that support can see why.
void record_why(Report& report, const TurnFailure& failure) { report.record("Error - " + failure.reason); }

// Serves the text mode on both sides of the send click, so its two stages read alike.
void text_failed(Report& report, const std::string& number, const TurnFailure& failure) {
  report.record(
      "Error - Some error occured while sending a text message! Either internet issue or wrong Whatsapp number : %s !",
      ten_digit(number));
  record_why(report, failure);
  report.line(fill("Some error Occurred! for number {} ", ten_digit(number)));
  report.line(failure.reason);
}

// A failure before the sending of the files, with the full number; and
// while sending them, with the ten digits.
void file_outer(Report& report, const std::string& number, const TurnFailure& failure) {
  // This text says "number" and takes the full number, while file_inner's says "Number" and takes
  // ten digits. Merging the two would change what the reading application sees.
  report.record(
      "Error - Some error occured while sending a file! Either internet issue or wrong Whatsapp number : %s !", number);
  record_why(report, failure);
  report.line(fill("Check if {} is a valid Whatsapp Number or not!", number));
}

// Like file_outer, this records the reason but leaves printing it to the caller:
// file_failed_sending always prints it, the mix mode only when its flag asks for it.
void file_inner(Report& report, const std::string& number, const TurnFailure& failure) {
  report.record(
      "Error - Some error occured while sending a file! Either internet issue or wrong Whatsapp Number : %s !",
      ten_digit(number));
  record_why(report, failure);
  report.line("Some error occured while sending a file! Either internet issue or wrong Whatsapp Number!");
}

void invalid_phone_number(Report& report, const std::string& number) {
  report.record(kInvalidRecord);
  report.line(fill("Error - Invalid phone number {}", number));
}

// Neither the record nor the lines name the recipient, but the unnamed parameter must stay for the
// function to fit the pointers in Wordings.
void file_failed(Report& report, const std::string&, const TurnFailure& failure) {
  report.record("Error - Some Error Occured while sending a file! Could be an internet issue!");
  record_why(report, failure);
  report.line("Some Error Occurred!!");
  report.line(failure.reason);
}

void file_failed_sending(Report& report, const std::string& number, const TurnFailure& failure) {
  file_inner(report, number, failure);
  report.line(failure.reason);
}

void group_failed(Report& report, const std::string& number, const TurnFailure& failure) {
  file_outer(report, number, failure);
  report.line(failure.reason);
}

}  // namespace

// The header's extern declarations give these tables external linkage. Without that include a
// namespace-scope const would be private to this file, and users of the tables would not link.
const Wordings kTextWordings{
    .names_ten_digits = true,
    .chat_failed =
        [](Report& report, const std::string&, const TurnFailure& failure) {
          // Does not go through record_why because the printed reason comes between the two
          // records. Taken alone, the records still run fixed text first, reason second.
          report.record("Error - Some Error Occured while sending a text message! Could be an internet issue!");
          report.line(failure.reason);
          report.record(std::string("Error - ") + failure.reason);
          report.line("Some error Occurred!");
        },
    .invalid =
        [](Report& report, const std::string& number) {
          report.record(kInvalidRecord);
          report.line(fill("Error - Phone number {} is invalid", ten_digit(number)));
        },
    .failed_before_send = text_failed,
    .failed_sending = text_failed,
};

const Wordings kFileWordings{
    .names_ten_digits = false,
    .chat_failed = file_failed,
    .invalid = invalid_phone_number,
    .failed_before_send = file_failed,
    .failed_sending = file_failed_sending,
};

const Wordings kFileMultipleWordings{
    .names_ten_digits = false,
    .chat_failed = group_failed,
    .invalid =
        [](Report& report, const std::string&) {
          report.record(kInvalidRecord);
          // Prints the recorded text unchanged, so this mode's line does not tell which number was
          // invalid.
          report.line(kInvalidRecord);
        },
    .failed_before_send = group_failed,
    .failed_sending = file_failed_sending,
};

const Wordings kMixWordings{
    .names_ten_digits = false,
    .chat_failed = group_failed,
    .invalid = invalid_phone_number,
    .failed_before_send =
        [](Report& report, const std::string& number, const TurnFailure& failure) {
          file_outer(report, number, failure);
          // For a wait that ran out before the send click the flag is false, and the reason stands
          // in the record alone. For something seen on the page it is true, and the reason becomes
          // the last printed line.
          if (failure.untold_by_fixed_lines) report.line(failure.reason);
        },
    .failed_sending =
        [](Report& report, const std::string& number, const TurnFailure& failure) {
          file_inner(report, number, failure);
          if (failure.untold_by_fixed_lines) report.line(failure.reason);
        },
};

}  // namespace tovikwap

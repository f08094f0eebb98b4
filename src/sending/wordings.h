#pragma once

#include <string>

#include "reporting/report.h"

// What each mode prints and records when a recipient's turn fails: the
// application that starts the program reads these wordings, spelling
// included, so they stand here together, apart from the turn that uses them.
namespace tovikwap {

// Why a step of a recipient's turn failed.
struct TurnFailure {
  std::string reason;
  // The mode's fixed lines do not tell this cause: they tell a failure of
  // the browser's client or a wait that ran out before the send click, not
  // what the turn saw on the page nor what became of a send click.
  bool untold_by_fixed_lines;
};

// How one mode reports a recipient's turn. Each is given the full number.
// Every report of a failure records the failure's own description right
// after the mode's fixed record.
struct Wordings {
  // Refusals name the recipient by the ten digits given, or by the full number.
  bool names_ten_digits;
  // The chat could not be opened.
  void (*chat_failed)(Report& report, const std::string& number, const TurnFailure& failure);
  void (*invalid)(Report& report, const std::string& number);
  // A step failed before the send click,
  void (*failed_before_send)(Report& report, const std::string& number, const TurnFailure& failure);
  // or from the send click on, the confirmation of the delivery included.
  void (*failed_sending)(Report& report, const std::string& number, const TurnFailure& failure);
};

extern const Wordings kTextWordings;
extern const Wordings kFileWordings;
extern const Wordings kFileMultipleWordings;
extern const Wordings kMixWordings;

}  // namespace tovikwap

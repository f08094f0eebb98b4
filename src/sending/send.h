#pragma once

#include <string>
#include <vector>

#include "env.h"
#include "job.h"
#include "webdriver/session.h"

namespace tovikwap {

// Each routine prints one outcome line per recipient: "success" only when
// every send click of the recipient's turn happened, else "error".

// A text to each number, prefilled through the send address.
void send_text_msg(Env& env, webdriver::Session& driver, const std::vector<std::string>& numbers,
                   const std::vector<std::string>& texts);

// The files to one number. Stops the run after an "error".
Flow send_file(Env& env, webdriver::Session& driver, const std::string& number,
               const std::vector<std::string>& paths);

// Each number of the map its own files.
void send_file_multiple(Env& env, webdriver::Session& driver, const RecipientMap& recipients);

// A file, then the message typed into the chat and sent on its own.
void send_mix(Env& env, webdriver::Session& driver, const std::string& number, const std::vector<std::string>& paths,
              const std::string& message);

// A file with the caption, sent with one click.
void send_mix_combined(Env& env, webdriver::Session& driver, const std::string& number,
                       const std::vector<std::string>& paths, const std::string& caption);

}  // namespace tovikwap

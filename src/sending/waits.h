#pragma once

#include <chrono>

// How long a recipient's turn waits for the web client, step by step. The
// waits in seconds are lines `inline constexpr std::chrono::seconds
// kName{N};`: bench/run reads them from here to work out the time the
// program's own waits cost.
namespace tovikwap::waits {

// The web client answers a send address for an unknown number with a notice
// within this; a valid number shows none, so every turn spends all of it.
inline constexpr std::chrono::seconds kInvalidNumberProbe{4};
// A chat, its attach clip, the file input and the preview's send icon appear
// within this on a slow connection; past it the page is not coming.
inline constexpr std::chrono::seconds kPageElement{60};
// The message box and the caption box show as soon as the chat or the
// preview has; they are looked for only after it.
inline constexpr std::chrono::seconds kTypingBox{10};
// The send button of a typed message turns up once the text is in the box.
inline constexpr std::chrono::seconds kSendButtonAfterTyping{25};
// The send button of a prefilled text takes the click only once the window
// has had the focus for a moment.
inline constexpr std::chrono::seconds kPauseBeforeTextClick{1};
// A send click the page acts on shows its new message in the chat at
// once, and within seconds on a loaded PC; a click that shows none within
// this was not acted on, or cannot be shown to have been.
inline constexpr std::chrono::seconds kSendShows{30};
// A message shown in the chat stays pending while the client cannot reach
// the service, and a file while it uploads; past these the turn stops
// waiting for its sent icon.
inline constexpr std::chrono::minutes kPendingBound{10};
inline constexpr std::chrono::minutes kUploadBound{30};

}  // namespace tovikwap::waits

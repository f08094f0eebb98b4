#pragma once

#include <chrono>

// How long a recipient's turn waits for the web client, step by step. Each
// line is `inline constexpr std::chrono::seconds kName{N};`: bench/run reads
// the numbers from here to work out the time the program's own waits cost.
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
// Sent text shows a pending marker late; a look of this long that finds none
// means the message has left.
inline constexpr std::chrono::seconds kPendingLook{5};
// An upload that has shown no cancel icon for this long has ended.
inline constexpr std::chrono::seconds kUploadQuiet{5};
// In a file-then-message turn the message's own pending look follows, so the
// upload's quiet look can be shorter.
inline constexpr std::chrono::seconds kUploadQuietBeforeMessage{3};
// The send button of a prefilled text takes the click only once the window
// has had the focus for a moment.
inline constexpr std::chrono::seconds kPauseBeforeTextClick{1};
// A send click the page acts on empties the compose box, or closes the
// attachment preview, at once; one that leaves them as they were for this
// long was not acted on.
inline constexpr std::chrono::seconds kSendClickTakesEffect{5};

}  // namespace tovikwap::waits

/*
 * Shows a modal error box drawn directly with Xlib, and sends the text to standard error when
 * there is no X connection or no usable font. show_error() opens a connection for one call, loads
 * a font and builds an ErrorBox, whose constructor wraps the text, computes the layout and maps
 * the windows. run() then feeds X events to handle() until one of them sets dismissed_ or the
 * connection breaks. Text passes from UTF-8 through decode_utf8() and glyph() to two-byte font
 * indices, and widths are measured on those, so wrapping, layout and drawing agree. The font must
 * outlive the box, and the connection must outlive both.
 */
#include "base/text.h"
#include "platform/console.h"
#include "platform/dialog.h"
#include "platform/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovikwap::platform {
namespace {

// Without a screen the text goes to standard error, which the calling
// application does not read as our answer; standard output stays empty.
void write_to_stderr(Console& console, const std::string& title, const std::string& message) {
  // Line breaks become spaces so that title and message stay on one line; "\r\n" leaves two
  // spaces.
  std::string line = title + ": " + message;
  std::replace(line.begin(), line.end(), '\r', ' ');
  std::replace(line.begin(), line.end(), '\n', ' ');
  console.err_line(line);
}

// What is not UTF-8 shows as U+FFFD, a byte at a time.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  while (!text.empty()) {
    const Utf8Sequence sequence = utf8_sequence(text);
    out += sequence.length > 0 ? sequence.code_point : U'\uFFFD';
    // A length of 0 marks bytes that do not decode. Dropping one byte then is what lets the loop
    // end, and decoding resumes at the next byte.
    text.remove_prefix(sequence.length > 0 ? sequence.length : 1);
  }
  return out;
}

// Latin-1 bytes for WM_NAME typed STRING, when every character has one.
std::optional<std::string> to_latin1(const std::u32string& text) {
  std::string out;
  for (const char32_t c : text) {
    // One character beyond U+00FF rejects the whole text: "é" (U+00E9) becomes the byte E9, but a
    // title with "€" (U+20AC) gives nullopt and describe() falls back to UTF-8.
    if (c > 0xFF) return std::nullopt;
    out += static_cast<char>(c);
  }
  return out;
}

using Line = std::vector<XChar2b>;

// Core fonts hold either up to 256 characters or a matrix of rows (the
// ISO 10646 ones); what the font lacks shows as '?'.
XChar2b glyph(char32_t c, const XFontStruct& font) {
  // A tab has no glyph of its own here; as a space it also becomes a place where wrap() may break.
  if (c == U'\t') c = U' ';
  const unsigned row = c >> 8;
  const unsigned cell = c & 0xFF;
  const bool matrix = font.min_byte1 != 0 || font.max_byte1 != 0;
  // In a matrix font the row and the cell are checked separately: U+20AC needs row 0x20 and cell
  // 0xAC in range. The 0xFFFF limit comes first because a larger character does not fit in the two
  // bytes of an XChar2b. A single-row font compares the whole number, so there U+20AC is above the
  // maximum and turns into '?'.
  const bool shown = matrix ? c <= 0xFFFF && row >= font.min_byte1 && row <= font.max_byte1 &&
                                  cell >= font.min_char_or_byte2 && cell <= font.max_char_or_byte2
                            : c >= font.min_char_or_byte2 && c <= font.max_char_or_byte2;
  if (!shown) c = U'?';
  return XChar2b{static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c & 0xFF)};
}

// Width in pixels as the font's own metrics give it; the font must be the one the line's glyphs
// were made for.
int width_of(const Line& line, XFontStruct* font) {
  return XTextWidth16(font, line.data(), static_cast<int>(line.size()));
}

// Breaks each paragraph at the last space that keeps the line within the
// width, or inside a word longer than the width.
std::vector<Line> wrap(const std::string& message, XFontStruct* font, int max_width) {
  // At least one line comes back even for an empty message, because the last line is pushed after
  // the loop; the constructor relies on that when it takes front() for "OK". Empty paragraphs stay
  // as empty lines.
  std::vector<Line> lines;
  Line line;
  for (const char32_t c : decode_utf8(message)) {
    if (c == U'\r') continue;
    if (c == U'\n') {
      lines.push_back(std::exchange(line, {}));
      continue;
    }
    line.push_back(glyph(c, *font));
    // A single glyph is kept even when it is wider than max_width; otherwise the break inside a
    // word would push an empty line and make no progress.
    if (line.size() == 1 || width_of(line, font) <= max_width) continue;
    // The search runs backwards and skips the glyph just added, the one that made the line too
    // wide.
    const auto space = std::find_if(line.rbegin() + 1, line.rend(),
                                    [](const XChar2b& g) { return g.byte1 == 0 && g.byte2 == ' '; });
    if (space != line.rend()) {
      // base() of a reverse iterator points one past its element, so one step back lands on the
      // space. The space belongs to neither line: "one two" that overflows at the "o" gives "one"
      // and leaves "two" to go on with.
      const auto at = space.base() - 1;
      lines.emplace_back(line.begin(), at);
      line.erase(line.begin(), at + 1);
    } else {
      // With no space to break at, all but the newest glyph form a line and that glyph starts the
      // next one.
      lines.emplace_back(line.begin(), line.end() - 1);
      line.erase(line.begin(), line.end() - 1);
    }
  }
  lines.push_back(line);
  return lines;
}

// Prefers a Unicode font, so that more than Latin text can show, then the common alias "fixed".
// The caller owns the result and frees it with XFreeFont; null when the server has neither.
XFontStruct* load_font(Display* display) {
  for (const char* name : {"-misc-fixed-medium-r-normal--13-*-*-*-*-*-iso10646-1", "fixed"}) {
    if (XFontStruct* font = XLoadQueryFont(display, name)) return font;
  }
  return nullptr;
}

// Turns 0xRRGGBB into a pixel value of the default colormap. X takes 16 bits a channel, and 257
// spreads 8 bits over them evenly: 0xF0 becomes 0xF0F0 and 0xFF becomes 0xFFFF. When the colormap
// cannot supply the colour, the fallback keeps the box readable.
unsigned long color(Display* display, unsigned rgb, unsigned long fallback) {
  XColor c{};
  c.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
  c.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
  c.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
  if (XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &c) == 0) return fallback;
  return c.pixel;
}

// The count is in items of the given format, not in bytes. For format 32 Xlib expects an array of
// longs, which an Atom matches even where a long has 64 bits.
void set_property(Display* display, Window window, const char* name, Atom type, int format, const void* data,
                  int count) {
  XChangeProperty(display, window, XInternAtom(display, name, False), type, format, PropModeReplace,
                  static_cast<const unsigned char*>(data), count);
}

// An error box laid out like the Windows one: error sign, message, OK.
class ErrorBox {
 public:
  // The order matters: the lines must be wrapped before the box can be sized, owner_ must exist
  // before describe() refers to it, and describe() must run before the box is mapped, since window
  // managers read these properties at that moment.
  ErrorBox(const X11Connection& connection, XFontStruct* font, const std::string& title, const std::string& message)
      : connection_(connection), display_(connection.display()), font_(font) {
    const int screen = DefaultScreen(display_);
    const Window root = RootWindow(display_, screen);
    lines_ = wrap(message, font_, kWrapWidth);
    ok_ = wrap("OK", font_, kButtonWidth).front();
    line_height_ = font_->ascent + font_->descent + 2;

    int text_width = 0;
    for (const auto& line : lines_) text_width = std::max(text_width, width_of(line, font_));
    const int text_height = static_cast<int>(lines_.size()) * line_height_;
    text_x_ = kPad + kIcon + kGap;
    text_y_ = kPad + std::max(0, (kIcon - text_height) / 2);
    const int content_height = std::max(kIcon, text_height);
    // The widest of three needs: sign with text, button with its margins, and the minimum. Text
    // 100 pixels wide needs 60 + 100 + 16 = 176, so the minimum of 220 applies.
    const int width = std::max({text_x_ + text_width + kPad, kButtonWidth + 2 * kPad, kMinWidth});
    const int button_y = kPad + content_height + kPad;
    const int height = button_y + kButtonHeight + kGap;

    const unsigned long black = BlackPixel(display_, screen);
    const unsigned long white = WhitePixel(display_, screen);
    face_ = color(display_, 0xF0F0F0, white);
    text_ = black;
    sign_ = color(display_, 0xD32F2F, black);
    sign_mark_ = white;
    button_face_ = color(display_, 0xE1E1E1, white);
    button_pressed_ = color(display_, 0xCCE4F7, white);
    button_border_ = color(display_, 0x0078D7, black);

    // The box belongs to a window that is never shown, as on Windows.
    owner_ = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, black, white);

    XSetWindowAttributes attributes{};
    attributes.background_pixel = face_;
    // Only the box selects key events. The button does not, so a key pressed while the pointer is
    // over it propagates up to the box.
    attributes.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask;
    box_ = XCreateWindow(display_, root, (DisplayWidth(display_, screen) - width) / 2,
                         (DisplayHeight(display_, screen) - height) / 2, width, height, 0, CopyFromParent,
                         InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    attributes.background_pixel = button_face_;
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask;
    button_ = XCreateWindow(display_, box_, (width - kButtonWidth) / 2, button_y, kButtonWidth, kButtonHeight, 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    gc_ = XCreateGC(display_, box_, 0, nullptr);
    XSetFont(display_, gc_, font_->fid);

    describe(title, width, height);
    XMapWindow(display_, button_);
    XMapWindow(display_, box_);
  }

  // Destroying the box destroys the button with it, as its child. XSync makes the server process
  // these requests, and reports their errors, before the caller frees the font and closes the
  // connection.
  ~ErrorBox() {
    XFreeGC(display_, gc_);
    XDestroyWindow(display_, box_);
    XDestroyWindow(display_, owner_);
    XSync(display_, False);
  }

  ErrorBox(const ErrorBox&) = delete;
  ErrorBox& operator=(const ErrorBox&) = delete;

  // Returns once the user dismissed the box or the connection broke.
  void run() {
    const int fd = ConnectionNumber(display_);
    while (!dismissed_ && !connection_.broken()) {
      // XPending reads what arrived; a closed connection shows up there as
      // an I/O error, which ends the loop.
      if (XPending(display_) == 0) {
        // XPending may have just found the connection broken, so this is checked again before a
        // wait that has no time limit. XPending also flushed the queued requests, so the drawing
        // reaches the server before the program sleeps. The result of poll is not needed: after a
        // signal the loop simply looks again.
        if (!connection_.broken()) {
          pollfd wait_for{fd, POLLIN, 0};
          poll(&wait_for, 1, -1);
        }
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
  }

 private:
  static constexpr int kPad = 16;
  static constexpr int kIcon = 32;
  static constexpr int kGap = 12;
  static constexpr int kWrapWidth = 420;
  static constexpr int kMinWidth = 220;
  static constexpr int kButtonWidth = 75;
  static constexpr int kButtonHeight = 25;

  void describe(const std::string& title, int width, int height) {
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    set_property(display_, box_, "_NET_WM_NAME", utf8, 8, title.data(), static_cast<int>(title.size()));
    // WM_NAME serves window managers that do not read _NET_WM_NAME. It is typed STRING where
    // Latin-1 can hold the title, and UTF8_STRING otherwise.
    if (const auto latin1 = to_latin1(decode_utf8(title))) {
      set_property(display_, box_, "WM_NAME", XA_STRING, 8, latin1->data(), static_cast<int>(latin1->size()));
    } else {
      set_property(display_, box_, "WM_NAME", utf8, 8, title.data(), static_cast<int>(title.size()));
    }

    char name[] = "tovikwap";
    char klass[] = "Tovikwap";
    XClassHint class_hint{name, klass};
    XSetClassHint(display_, box_, &class_hint);

    XWMHints hints{};
    hints.flags = InputHint | StateHint | WindowGroupHint;
    hints.input = True;
    hints.initial_state = NormalState;
    hints.window_group = owner_;
    XSetWMHints(display_, box_, &hints);

    XSizeHints size{};
    size.flags = PPosition | PSize | PMinSize | PMaxSize;
    // Equal minimum and maximum ask the window manager for a fixed size, because the layout is
    // computed once and not redone on a resize.
    size.min_width = size.max_width = width;
    size.min_height = size.max_height = height;
    XSetWMNormalHints(display_, box_, &size);

    XSetTransientForHint(display_, box_, owner_);
    // Taking part in WM_DELETE_WINDOW makes the close button send a ClientMessage, which handle()
    // treats as a dismissal, instead of having the window manager cut the connection.
    delete_window_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display_, box_, &delete_window_, 1);
    const Atom dialog_type = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    set_property(display_, box_, "_NET_WM_WINDOW_TYPE", XA_ATOM, 32, &dialog_type, 1);
  }

  void handle(const XEvent& event) {
    switch (event.type) {
      case Expose:
        // A count above 0 says more Expose events for this window follow. Since draw() repaints
        // everything, only the last one needs it.
        if (event.xexpose.count == 0) draw(event.xexpose.window);
        break;
      case MapNotify:
        // Without a window manager nobody else gives the box the keyboard.
        if (event.xmap.window == box_) XSetInputFocus(display_, box_, RevertToParent, CurrentTime);
        break;
      case KeyPress:
      case KeyRelease: {
        // The box closes when the key goes up, as a button does: closing on
        // the press would leave the release to no window, and a program that
        // types (xdotool) then leaves the key held down on the server. A
        // release without a press here (Enter that started the program) does
        // nothing. xdotool's "key --window" sends these with XSendEvent; they
        // count too.
        XKeyEvent key = event.xkey;
        // Index 0 is the key without modifiers, so Shift+Enter counts as Enter. XLookupKeysym
        // wants a non-const event, hence the copy.
        const KeySym sym = XLookupKeysym(&key, 0);
        const bool closes = sym == XK_Return || sym == XK_KP_Enter || sym == XK_Escape || sym == XK_space;
        if (event.type == KeyPress) {
          // Any other key pressed meanwhile clears the held key: Enter down, A down, Enter up
          // leaves the box open.
          held_key_ = closes ? sym : NoSymbol;
        } else if (closes && sym == held_key_) {
          dismissed_ = true;
        }
        break;
      }
      case ButtonPress:
        if (event.xbutton.window == button_ && event.xbutton.button == Button1) set_pressed(true);
        break;
      case ButtonRelease:
        // The server grabs the pointer from press to release, so the release arrives here even
        // when the pointer has left the button. Its coordinates then lie outside 0 to 74 or 0 to
        // 24: the button comes up again and the box stays open, which lets the user back out of a
        // click.
        if (event.xbutton.window == button_ && event.xbutton.button == Button1 && pressed_) {
          set_pressed(false);
          const bool inside = event.xbutton.x >= 0 && event.xbutton.x < kButtonWidth && event.xbutton.y >= 0 &&
                              event.xbutton.y < kButtonHeight;
          if (inside) dismissed_ = true;
        }
        break;
      case ClientMessage:
        if (event.xclient.format == 32 && static_cast<Atom>(event.xclient.data.l[0]) == delete_window_) {
          dismissed_ = true;
        }
        break;
      // The box can also be destroyed from outside; no further event could dismiss it then, so the
      // loop must end here.
      case DestroyNotify:
        if (event.xdestroywindow.window == box_) dismissed_ = true;
        break;
      default:
        break;
    }
  }

  void set_pressed(bool pressed) {
    pressed_ = pressed;
    // A new background shows only once the window is cleared. XClearWindow wipes the border and
    // label and sends no Expose, so they are drawn again directly.
    XSetWindowBackground(display_, button_, pressed ? button_pressed_ : button_face_);
    XClearWindow(display_, button_);
    draw(button_);
  }

  // Draws only the foreground, as the server has already filled the window with its background.
  // Anything but the button is taken to be the box. The one GC is shared, so each part sets the
  // colour and line style it needs first.
  void draw(Window window) {
    if (window == button_) {
      XSetForeground(display_, gc_, button_border_);
      XSetLineAttributes(display_, gc_, 1, LineSolid, CapButt, JoinMiter);
      // X outlines a rectangle one pixel wider and higher than the size given, so 74 by 24 just
      // fits the 75 by 25 window.
      XDrawRectangle(display_, button_, gc_, 0, 0, kButtonWidth - 1, kButtonHeight - 1);
      XSetForeground(display_, gc_, text_);
      // X places text by its baseline. With ascent 11 and descent 2 that is (25 + 11 - 2) / 2 =
      // 17, which leaves 6 pixels free above and below the label.
      XDrawString16(display_, button_, gc_, (kButtonWidth - width_of(ok_, font_)) / 2,
                    (kButtonHeight + font_->ascent - font_->descent) / 2, ok_.data(), static_cast<int>(ok_.size()));
      return;
    }
    XSetForeground(display_, gc_, sign_);
    // Arc angles are in 64ths of a degree, so this is a full circle.
    XFillArc(display_, box_, gc_, kPad, kPad, kIcon, kIcon, 0, 360 * 64);
    XSetForeground(display_, gc_, sign_mark_);
    XSetLineAttributes(display_, gc_, 3, LineSolid, CapRound, JoinRound);
    // The cross runs between 16 + 10 = 26 and 48 - 10 = 38 on both axes, centred on the circle's
    // middle at 32.
    const int near = kPad + kIcon / 3;
    const int far = kPad + kIcon - kIcon / 3;
    XDrawLine(display_, box_, gc_, near, near, far, far);
    XDrawLine(display_, box_, gc_, near, far, far, near);
    XSetForeground(display_, gc_, text_);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const int baseline = text_y_ + font_->ascent + static_cast<int>(i) * line_height_;
      XDrawString16(display_, box_, gc_, text_x_, baseline, lines_[i].data(), static_cast<int>(lines_[i].size()));
    }
  }

  const X11Connection& connection_;
  Display* display_;
  XFontStruct* font_;
  std::vector<Line> lines_;
  Line ok_;
  int line_height_ = 0;
  int text_x_ = 0;
  int text_y_ = 0;
  unsigned long face_ = 0, text_ = 0, sign_ = 0, sign_mark_ = 0;
  unsigned long button_face_ = 0, button_pressed_ = 0, button_border_ = 0;
  Window owner_ = None;
  Window box_ = None;
  Window button_ = None;
  GC gc_ = nullptr;
  Atom delete_window_ = None;
  bool pressed_ = false;
  // The closing key that went down in this box and is not yet up, or NoSymbol; only its release
  // dismisses the box.
  KeySym held_key_ = NoSymbol;
  bool dismissed_ = false;
};

// Holds a reference to the console, which must outlive this object.
class X11Dialogs final : public Dialogs {
 public:
  explicit X11Dialogs(Console& console) : console_(console) {}

  void show_error(const std::string& title, const std::string& message) override {
    // The box's protocol errors are harmless (focus asked for a window the
    // user just closed); a broken connection closes it.
    X11Connection x(X11Connection::Limit::opening);
    if (!x) return write_to_stderr(console_, title, message);
    Display* display = x.display();
    if (XFontStruct* font = load_font(display)) {
      {
        // The inner block ends the box before XFreeFont, since the box measures and draws with the
        // font until it is gone.
        ErrorBox box(x, font, title, message);
        box.run();
      }
      XFreeFont(display, font);
    } else {
      write_to_stderr(console_, title, message);
    }
  }

 private:
  Console& console_;
};

}  // namespace

std::unique_ptr<Dialogs> make_system_dialogs(Console& console) { return std::make_unique<X11Dialogs>(console); }

}  // namespace tovikwap::platform

// gtest first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

// Before Xlib, whose Status macro would rename ours.
#include "machine.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dialog.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "x_server.h"

namespace tovikwap::platform {
namespace {

using namespace std::chrono_literals;
using x11_test::run;
using x11_test::ScopedDisplay;
using x11_test::XServer;

const std::string kTitle = "Tovik Whatsapp";
const std::string kMessage = "Too few arguments.";

// Each test has its own X server: stopping it frees a box that a failing
// test could not dismiss.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = XOpenDisplay(server_.name().c_str());
    ASSERT_NE(x_, nullptr);
  }
  void TearDown() override {
    if (x_ != nullptr) XCloseDisplay(x_);
    // A future from std::async waits for its task when it is destroyed, so a box still open would
    // hang the test. A box already dismissed leaves the server running until the fixture's own
    // end.
    if (shown_.valid() && shown_.wait_for(0s) != std::future_status::ready) {
      server_.stop();
      shown_.wait();
    }
  }

  // show_error blocks until the box is dismissed, so it runs on its own thread and shown_ becomes
  // ready when it returns. An earlier box must be gone before the next show(), as replacing the
  // future waits for the old task.
  void show() {
    shown_ =
        std::async(std::launch::async, [] { make_system_dialogs(system_console())->show_error(kTitle, kMessage); });
  }

  bool returned_within(std::chrono::milliseconds limit) { return shown_.wait_for(limit) == std::future_status::ready; }

  // The box as xdotool finds it, once it is on screen.
  Window wait_for_box() {
    // Tries for about ten seconds, 200 times 50 ms, plus the time xdotool takes. The title can be
    // found before the box is mapped, so only a viewable window counts. On None the failure is
    // already recorded and the caller has to stop.
    for (int attempt = 0; attempt < 200; ++attempt) {
      const std::string found = run("xdotool search --name '" + kTitle + "' 2>/dev/null");
      if (!found.empty()) {
        // xdotool prints one window id per line; stoul reads the first and stops at the line's
        // end.
        const Window box = std::stoul(found);
        XWindowAttributes attributes;
        if (XGetWindowAttributes(x_, box, &attributes) != 0 && attributes.map_state == IsViewable) return box;
      }
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "no box on screen";
    return None;
  }

  Window focus() {
    Window focused = None;
    int revert = 0;
    XGetInputFocus(x_, &focused, &revert);
    return focused;
  }

  std::vector<Window> children(Window parent) {
    Window root = None, up = None, *list = nullptr;
    unsigned count = 0;
    XQueryTree(x_, parent, &root, &up, &list, &count);
    std::vector<Window> out(list, list + count);
    if (list != nullptr) XFree(list);
    return out;
  }

  std::string text_property(Window window, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so up to 4096 bytes are read. The text is built from
    // the item count, not up to the first zero byte, because WM_CLASS holds two strings that each
    // end in one.
    XGetWindowProperty(x_, window, XInternAtom(x_, name, False), 0, 1024, False, AnyPropertyType, &type, &format,
                       &items, &remaining, &data);
    std::string text(reinterpret_cast<char*>(data), data != nullptr ? items : 0);
    if (data != nullptr) XFree(data);
    return text;
  }

  XServer server_;
  // Must be declared after server_, whose name it takes. Members go in reverse order, so DISPLAY
  // is restored before the server is stopped.
  ScopedDisplay display_{server_.name()};
  Display* x_ = nullptr;
  std::future<void> shown_;
};

TEST_F(DialogTest, ShowsANamedCentredBoxWithAHiddenOwner) {
  show();
  const Window box = wait_for_box();
  ASSERT_NE(box, None);

  EXPECT_EQ(text_property(box, "WM_NAME"), kTitle);
  EXPECT_EQ(text_property(box, "_NET_WM_NAME"), kTitle);
  // The size is given because the literal holds zero bytes: 8 letters and a zero, twice, make 18.
  EXPECT_EQ(text_property(box, "WM_CLASS"), std::string("tovikwap\0Tovikwap\0", 18));

  Window owner = None;
  ASSERT_TRUE(XGetTransientForHint(x_, box, &owner));
  XWindowAttributes attributes;
  ASSERT_NE(XGetWindowAttributes(x_, owner, &attributes), 0);
  EXPECT_EQ(attributes.map_state, IsUnmapped);

  ASSERT_NE(XGetWindowAttributes(x_, box, &attributes), 0);
  // The test server's screen is 1024 by 768. A box 300 wide would belong at x = 362; the tolerance
  // of 1 allows for rounding when the space left is odd.
  EXPECT_NEAR(attributes.x, (1024 - attributes.width) / 2, 1);
  EXPECT_NEAR(attributes.y, (768 - attributes.height) / 2, 1);

  // Keys typed on a desktop without a window manager reach the box.
  for (int attempt = 0; attempt < 100 && focus() != box; ++attempt) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(focus(), box);

  run("xdotool key --window " + std::to_string(box) + " Return");
  ASSERT_TRUE(returned_within(5s));
  // Once show_error has returned, neither the box nor its hidden owner may be left under the root.
  const auto left = children(DefaultRootWindow(x_));
  EXPECT_EQ(std::count(left.begin(), left.end(), box), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), owner), 0);
}

TEST_F(DialogTest, KeysThatDismissTheBox) {
  const struct {
    const char* key;
    bool dismisses;
  } cases[] = {{"Return", true}, {"KP_Enter", true}, {"Escape", true}, {"space", true}, {"a", false}, {"Tab", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    show();
    const Window box = wait_for_box();
    ASSERT_NE(box, None);
    run("xdotool key --window " + std::to_string(box) + " " + c.key);
    // A dismissing key ends the wait as soon as the box closes; for the others the full 300 ms
    // must pass with the box still open. Return then closes it, so that the next case starts
    // without an old box.
    EXPECT_EQ(returned_within(c.dismisses ? 5000ms : 300ms), c.dismisses);
    if (!c.dismisses) {
      run("xdotool key --window " + std::to_string(box) + " Return");
      ASSERT_TRUE(returned_within(5s));
    }
  }
}

// The release of the Enter that started the program may reach the box.
TEST_F(DialogTest, AReleaseWithoutAPressDoesNotDismissTheBox) {
  show();
  const Window box = wait_for_box();
  ASSERT_NE(box, None);

  // xdotool key sends a press and a release together, so the lone release is built by hand and
  // sent straight to the box.
  XEvent release{};
  release.xkey.type = KeyRelease;
  release.xkey.window = box;
  release.xkey.root = DefaultRootWindow(x_);
  release.xkey.same_screen = True;
  release.xkey.keycode = XKeysymToKeycode(x_, XK_Return);
  XSendEvent(x_, box, True, KeyReleaseMask, &release);
  XSync(x_, False);
  EXPECT_FALSE(returned_within(300ms));

  run("xdotool key --window " + std::to_string(box) + " Return");
  EXPECT_TRUE(returned_within(5s));
}

TEST_F(DialogTest, ClickOnOkDismissesTheBox) {
  show();
  const Window box = wait_for_box();
  ASSERT_NE(box, None);
  // The button is a window of its own and the box's only child, which is how the test finds where
  // to click.
  const auto buttons = children(box);
  ASSERT_EQ(buttons.size(), 1u);

  // The point 2,2 is in the box's corner, outside the button: a click there must leave the box
  // open.
  run("xdotool mousemove --window " + std::to_string(box) + " 2 2 click 1");
  EXPECT_FALSE(returned_within(300ms));
  run("xdotool mousemove --window " + std::to_string(buttons[0]) + " 10 10 click 1");
  EXPECT_TRUE(returned_within(5s));
}

TEST_F(DialogTest, CloseRequestDismissesTheBox) {
  show();
  const Window box = wait_for_box();
  ASSERT_NE(box, None);

  // This is the message a window manager sends when the user closes a window. With an empty event
  // mask it goes to the client that created the box.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = box;
  close.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(x_, box, False, NoEventMask, &close);
  XSync(x_, False);
  EXPECT_TRUE(returned_within(5s));
}

TEST_F(DialogTest, ALostDisplayEndsTheBox) {
  show();
  ASSERT_NE(wait_for_box(), None);
  // Closed before the server stops, since Xlib ends the process when a connection in use is lost.
  // Setting x_ to null keeps TearDown from closing it again.
  XCloseDisplay(std::exchange(x_, nullptr));
  server_.stop();
  EXPECT_TRUE(returned_within(5s));
}

TEST(DialogWithoutDisplay, WritesOneLineToStandardErrorAndReturns) {
  XServer gone;
  gone.stop();
  const std::optional<std::string> displays[] = {std::nullopt, gone.name()};
  for (const auto& display : displays) {
    SCOPED_TRACE(display ? "DISPLAY=" + *display : "DISPLAY unset");
    ScopedDisplay scoped(display);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto shown =
        std::async(std::launch::async, [] { make_system_dialogs(system_console())->show_error(kTitle, kMessage); });
    // Nobody dismisses anything here, so the call has to return by itself.
    EXPECT_EQ(shown.wait_for(2s), std::future_status::ready);
    shown.wait();
    // The console's writer hands the line over on its own thread, as the
    // run's end does.
    EXPECT_TRUE(system_console().drain(system_clock(), 5s));
    // The line is the title, a colon and the message: "Tovik Whatsapp: Too few arguments."
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kTitle + ": " + kMessage + "\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

}  // namespace
}  // namespace tovikwap::platform

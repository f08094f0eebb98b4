// gtest first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Xlib names its int result Status through a macro; here Status is ours.
#undef Status

#include "platform/desktop.h"
#include "platform/x11_connection.h"
#include "x_server.h"

namespace tovikwap::platform {
namespace {

using x11_test::ScopedDisplay;
using x11_test::XServer;

// Windows the way programs make them: Chromium sets both title properties,
// older programs only a Latin-1 WM_NAME.
struct Title {
  std::optional<std::string> net_wm_name;  // UTF-8
  std::optional<std::string> wm_name;      // Latin-1
};

// The suite shares one X server and one DISPLAY setting, while each test opens its own connection
// x_ and makes its own windows. What a test leaves on the server is seen by the next, so windows
// and root properties must be gone when it ends.
class DesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server comes first because DISPLAY is set from its name; the teardown goes the other
    // way, so DISPLAY is put back before the server it names is stopped.
    server_ = new XServer;
    display_ = new ScopedDisplay(server_->name());
  }
  static void TearDownTestSuite() {
    delete display_;
    delete server_;
  }

  void SetUp() override {
    ASSERT_NE(server_, nullptr) << "no X server";
    x_ = XOpenDisplay(server_->name().c_str());
    ASSERT_NE(x_, nullptr);
  }
  void TearDown() override {
    // A leftover window could match a later test's title or upset its stacking order. The sync
    // waits until the server has carried out the removals.
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) XDestroyWindow(x_, *it);
    XSync(x_, False);
    XCloseDisplay(x_);
  }

  // With no parent given the window goes directly under the root. The final sync matters because
  // the code under test uses another connection: without it a search could run before the server
  // knows the window. A property that the title leaves empty is not set at all.
  Window make_window(const Title& title, bool mapped, Window parent = None) {
    if (parent == None) parent = DefaultRootWindow(x_);
    const Window window = XCreateSimpleWindow(x_, parent, 10, 10, 200, 100, 0, 0, 0);
    if (title.net_wm_name) {
      XChangeProperty(x_, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(title.net_wm_name->data()),
                      static_cast<int>(title.net_wm_name->size()));
    }
    if (title.wm_name) {
      XChangeProperty(x_, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(title.wm_name->data()),
                      static_cast<int>(title.wm_name->size()));
    }
    if (mapped) XMapWindow(x_, window);
    XSync(x_, False);
    // Only windows directly under the root are recorded: destroying a window destroys its children
    // too, and destroying a child again would be an X error.
    if (parent == DefaultRootWindow(x_)) windows_.push_back(window);
    return window;
  }

  // Both properties get the same bytes, which is right for plain ASCII titles only; other titles
  // need make_window with each encoding written out.
  Window make_chromium_window(const std::string& title, bool mapped) {
    return make_window({title, title}, mapped);
  }

  Atom atom(const char* name) { return XInternAtom(x_, name, False); }

  int map_state(Window window) {
    XWindowAttributes attributes;
    XGetWindowAttributes(x_, window, &attributes);
    return attributes.map_state;
  }

  Window focus() {
    Window focused = None;
    int revert = 0;
    XGetInputFocus(x_, &focused, &revert);
    return focused;
  }

  // XQueryTree lists children from the bottom of the stack to the top, so the last one is the
  // topmost. Gives None when the root has no children.
  Window topmost() {
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count);
    const Window top = count > 0 ? children[count - 1] : None;
    if (children != nullptr) XFree(children);
    return top;
  }

  // A window that existed and is gone.
  Window destroyed_window() {
    // The id is a real one that the server gave out and took back. After the sync, a request
    // naming it fails as it does for a window closed between being found and being used.
    const Window window = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(x_, window);
    XSync(x_, False);
    return window;
  }

  static XServer* server_;
  static ScopedDisplay* display_;
  Display* x_ = nullptr;
  std::vector<Window> windows_;
  Desktop& desktop_ = system_desktop();
};

XServer* DesktopTest::server_ = nullptr;
ScopedDisplay* DesktopTest::display_ = nullptr;

// Windows are stacked in the order they are made, each new one on top, and the lowest match is the
// one expected. Both WhatsApp windows match the first two cases, so these also show that the
// search goes down into the frame before it reaches the window above it.
TEST_F(DesktopTest, FindsTheFirstWindowWhoseTitleContainsTheText) {
  const Window other = make_chromium_window("Other - Chromium", true);
  // A frame without a title holding the program's window, as a window
  // manager makes it: the search goes through it.
  const Window frame = make_window({}, true);
  const Window whatsapp = make_window({"(3) WhatsApp - Chromium", "(3) WhatsApp - Chromium"}, true, frame);
  make_chromium_window("WhatsApp - Chromium", false);  // higher in the stack: found second
  // The accented letter is one Latin-1 byte here and two UTF-8 bytes in the case below, so the
  // title has to be converted before it is compared.
  const Window latin1 = make_window({std::nullopt, "Caf\xe9 - Chromium"}, true);
  const Window renamed = make_window({"\xd0\xa7\xd0\xb0\xd1\x82 - Chromium", "old title"}, true);
  const Window chrome = make_chromium_window("Mail - Google Chrome", true);

  // A text ending in "Google Chrome" must also find a window titled "Chromium": "WhatsApp - Google
  // Chrome" is expected to give the window "(3) WhatsApp - Chromium". The "Mail" case shows that a
  // title which does say Google Chrome is found as well.
  const struct {
    std::string part;
    std::optional<Window> expected;
  } cases[] = {
      {"WhatsApp - Google Chrome", whatsapp},
      {"WhatsApp - Chromium", whatsapp},
      {"Other - Google Chrome", other},
      {"Other", other},
      {"Mail - Google Chrome", chrome},
      {"Caf\xc3\xa9", latin1},
      {"\xd0\xa7\xd0\xb0\xd1\x82 - Google Chrome", renamed},
      {"old title", std::nullopt},  // _NET_WM_NAME is the title when both are set
      {"Telegram", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    const auto found = desktop_.find_window(c.part);
    if (c.expected) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, *c.expected);
    } else {
      EXPECT_FALSE(found.has_value());
    }
  }
}

TEST_F(DesktopTest, FindsWindowsWhileOthersComeAndGo) {
  const Window target = make_chromium_window("(1) WhatsApp - Chromium", true);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    // A few dozen windows below the target, the oldest going as a new one
    // comes: the search reads windows that vanish under it.
    Display* other = XOpenDisplay(server_->name().c_str());
    std::deque<Window> passing;
    while (!stop) {
      passing.push_back(XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0));
      // Lowered below the target, the passing windows are met before it, so each search has to get
      // past them.
      XLowerWindow(other, passing.back());
      // The 41st window pushes out the oldest, so about 40 stay alive at a time. Closing the
      // connection destroys those left at the end.
      if (passing.size() > 40) {
        XDestroyWindow(other, passing.front());
        passing.pop_front();
      }
      XFlush(other);
    }
    XCloseDisplay(other);
  });
  for (int i = 0; i < 50; ++i) {
    // The first search must still reach the target; the second matches nothing and so has to look
    // through the whole tree while it changes.
    ASSERT_EQ(desktop_.find_window("WhatsApp - Google Chrome"), target);
    ASSERT_EQ(desktop_.find_window("Telegram"), std::nullopt);
  }
  stop = true;
  churn.join();
}

TEST_F(DesktopTest, RestoreMapsAnUnmappedWindow) {
  const Window hidden = make_chromium_window("Hidden - Chromium", false);
  ASSERT_EQ(map_state(hidden), IsUnmapped);
  ASSERT_EQ(desktop_.find_window("Hidden - Google Chrome"), hidden);

  // Restoring must both show the window and raise it. IsViewable also needs mapped ancestors,
  // which a child of the root has.
  EXPECT_TRUE(desktop_.restore(hidden));
  EXPECT_EQ(map_state(hidden), IsViewable);
  EXPECT_EQ(topmost(), hidden);

  EXPECT_FALSE(desktop_.restore(destroyed_window()));
}

TEST_F(DesktopTest, ActivateGivesTheWindowInputFocus) {
  const Window target = make_chromium_window("WhatsApp - Chromium", true);
  const Window other = make_chromium_window("Other - Chromium", true);
  // The other window is made last and given the focus, so it is ahead in both stacking and focus.
  // The checks below pass only if activate changes both.
  XSetInputFocus(x_, other, RevertToParent, CurrentTime);
  XSync(x_, False);

  EXPECT_TRUE(desktop_.activate(target));
  EXPECT_EQ(focus(), target);
  EXPECT_EQ(topmost(), target);

  // Without a window manager nothing can focus a window that is not shown.
  EXPECT_FALSE(desktop_.activate(make_chromium_window("Unmapped - Chromium", false)));
  EXPECT_FALSE(desktop_.activate(destroyed_window()));
}

// A window manager announces itself with a check window naming itself; one
// that quit may leave its root properties behind.
TEST_F(DesktopTest, ActivateAsksARunningWindowManager) {
  const Window root = DefaultRootWindow(x_);
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running ? "running manager" : "stale properties");
    Window check = XCreateSimpleWindow(x_, root, 0, 0, 1, 1, 0, 0, 0);
    // The check window names itself and the root names the check window. A client can follow the
    // root's property and see whether the window still exists and agrees. Format 32 data is passed
    // to Xlib as an array of longs, which Window and Atom are.
    XChangeProperty(x_, check, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&check), 1);
    XChangeProperty(x_, root, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&check), 1);
    Atom supported[] = {atom("_NET_WM_NAME"), atom("_NET_ACTIVE_WINDOW")};
    XChangeProperty(x_, root, atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(supported), 2);
    // In the second round the root still points at the check window, but its id no longer names
    // anything, as after a manager that quit.
    if (!running) XDestroyWindow(x_, check);
    // The test plays the window manager: with this mask on the root, its connection receives
    // messages sent there for a manager.
    XSelectInput(x_, root, SubstructureNotifyMask);
    // Just restored: the manager has not shown it yet.
    const Window target = make_chromium_window("WhatsApp - Chromium", false);

    // The target is unmapped, so it cannot take the focus directly. With a manager running, having
    // asked it counts as success; with stale properties there is nobody to ask and the call must
    // fail.
    EXPECT_EQ(desktop_.activate(target), running);

    XSync(x_, False);
    XEvent event;
    // Making the target also put creation events in the queue, so only a ClientMessage is picked
    // out. In the stale round there must be none.
    const bool asked = XCheckTypedEvent(x_, ClientMessage, &event) == True;
    EXPECT_EQ(asked, running);
    if (asked) {
      EXPECT_EQ(event.xclient.message_type, atom("_NET_ACTIVE_WINDOW"));
      EXPECT_EQ(event.xclient.window, target);
    }

    // The root outlives the test, so its event mask and properties are cleared for the next round
    // and the next test. The check window is destroyed here only if the stale round has not
    // already done it.
    XSelectInput(x_, root, NoEventMask);
    XDeleteProperty(x_, root, atom("_NET_SUPPORTING_WM_CHECK"));
    XDeleteProperty(x_, root, atom("_NET_SUPPORTED"));
    if (running) XDestroyWindow(x_, check);
    XSync(x_, False);
  }
}

TEST(DesktopWithoutDisplay, AnswersAtOnceAndQuietly) {
  XServer gone;
  gone.stop();
  // A stopped XServer keeps its name, so the last entry is a well-formed display that nobody
  // serves. An unset and an empty DISPLAY must give the same reason, "DISPLAY is not set".
  const std::optional<std::string> displays[] = {std::nullopt, "", gone.name()};
  for (const auto& display : displays) {
    SCOPED_TRACE(display ? "DISPLAY=" + *display : "DISPLAY unset");
    ScopedDisplay scoped(display);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Desktop& desktop = system_desktop();
    EXPECT_EQ(desktop.find_window("WhatsApp - Google Chrome"), std::nullopt);
    EXPECT_FALSE(desktop.restore(1));
    EXPECT_FALSE(desktop.activate(1));
    const auto why = desktop.available();
    ASSERT_FALSE(why.ok());
    EXPECT_NE(why.message().find(display && !display->empty() ? " does not answer" : "DISPLAY is not set"),
              std::string::npos)
        << why.message();
    // Xlib and the desktop code must print nothing: the reason is handed back by available() and
    // it is for the caller to show it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}


// The display names Xlib takes, checked before each connection is opened.
TEST(X11ServerAnswers, ReadsTheDisplayNamesXlibTakes) {
  XServer server;
  // Drops the leading colon: ":70" gives "70", and the names below become ":70", ":70.0",
  // "unix:70", "unix/:70" and "/tmp/.X11-unix/X70:70".
  const std::string number = server.name().substr(1);
  const std::chrono::milliseconds limit(500);
  for (const std::string& name : {":" + number, ":" + number + ".0", "unix:" + number, "unix/:" + number,
                                  "/tmp/.X11-unix/X" + number + ":" + number}) {
    EXPECT_TRUE(x11_server_answers(name, limit)) << name;
  }
  // The server takes no TCP connections (-nolisten tcp); the rest is no name.
  for (const std::string& name : std::vector<std::string>{"localhost:" + number, ":", "no display", ":x", ":99999"}) {
    EXPECT_FALSE(x11_server_answers(name, limit)) << name;
  }
  // The kernel still takes connections for a paused server, so connecting alone proves nothing.
  // Only the 500 ms limit ends the wait; the check allows a second more for a busy machine.
  server.pause();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(x11_server_answers(server.name(), limit));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  server.resume();
}

// A stopped server takes connections and requests into its socket and never
// answers; every call must still come back soon after the answer limit.
TEST(DesktopWithStoppedServer, EveryCallReturnsWithinTheLimit) {
  XServer server;
  ScopedDisplay scoped(server.name());
  Display* x = XOpenDisplay(server.name().c_str());
  ASSERT_NE(x, nullptr);
  const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
  XStoreName(x, window, "WhatsApp - Chromium");
  XMapWindow(x, window);
  XSync(x, False);
  Desktop& desktop = system_desktop();
  // The same calls must work while the server runs, or the failures below would say nothing about
  // the pause.
  ASSERT_EQ(desktop.find_window("WhatsApp - Google Chrome"), window);
  EXPECT_TRUE(desktop.available().ok());

  const double limit = std::chrono::duration<double>(kX11AnswerLimit).count();
  // Times one call against a paused server. The server is resumed before the time is returned, so
  // each measurement starts from a running one.
  const auto seconds_stopped = [&](const std::function<void()>& call) {
    server.pause();
    const auto start = std::chrono::steady_clock::now();
    call();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    server.resume();
    return took.count();
  };
  // The limit covers the call as a whole: a search that waited the full limit for several requests
  // in turn would go over the one second of slack.
  EXPECT_LT(seconds_stopped([&] { EXPECT_EQ(desktop.find_window("WhatsApp - Google Chrome"), std::nullopt); }),
            limit + 1);
  EXPECT_LT(seconds_stopped([&] { EXPECT_FALSE(desktop.available().ok()); }), limit + 1);
  EXPECT_LT(seconds_stopped([&] { EXPECT_FALSE(desktop.restore(window)); }), limit + 1);
  EXPECT_LT(seconds_stopped([&] { EXPECT_FALSE(desktop.activate(window)); }), limit + 1);

  // Stopped after the opening, in the middle of the connection's requests.
  {
    // Opened while the server runs, so the pause hits an established connection. The connection is
    // closed at the end of this block, before the server is resumed, so closing it must not depend
    // on an answer either.
    X11Connection connection(X11Connection::Limit::every_request, std::chrono::milliseconds(500));
    ASSERT_TRUE(connection);
    server.pause();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(connection.sync_ok());
    EXPECT_TRUE(connection.broken());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  }
  server.resume();

  // Going on, the server answers again.
  EXPECT_EQ(desktop.find_window("WhatsApp - Google Chrome"), window);
  XCloseDisplay(x);
}

}  // namespace
}  // namespace tovikwap::platform

// The application in focus on a real X server (Xvfb). The test first plays the
// window manager itself, writing _NET_ACTIVE_WINDOW, to reach the awkward cases
// (a window that is gone, a class set late); then openbox manages two windows
// and xdotool switches between them, as a user would.

#include "PelmarikDesktop/Backends/X11FocusSource.h"

// gtest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on
#include <poll.h>

#include <algorithm>
#include <array>
#include <iostream>

#include "Desktop/DesktopTestSupport.h"

namespace pelmarik {
namespace {

using namespace std::chrono_literals;

class X11FocusSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = test::Xvfb::start();
    if (!server) GTEST_SKIP() << "Xvfb is not installed";
    client = XOpenDisplay(server->display.c_str());
    ASSERT_TRUE(client);
    root = DefaultRootWindow(client);
    activeAtom = XInternAtom(client, "_NET_ACTIVE_WINDOW", False);
  }
  void TearDown() override {
    if (source) source->stop();
    source.reset();
    if (client) XCloseDisplay(client);
  }

  void startSource() {
    source = X11FocusSource::create(mainQueue, server->display);
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->start(listener));
  }

  // A small top-level window of the given WM_CLASS (none when empty), mapped.
  Window window(const std::string& instance, const std::string& className) {
    const Window made = XCreateSimpleWindow(client, root, 0, 0, 100, 100, 0, 0, 0);
    if (!className.empty()) setClass(made, instance, className);
    XMapWindow(client, made);
    XSync(client, False);
    return made;
  }
  void setClass(Window target, const std::string& instance, const std::string& className) {
    XClassHint hint{const_cast<char*>(instance.c_str()), const_cast<char*>(className.c_str())};
    XSetClassHint(client, target, &hint);
    XSync(client, False);
  }
  void setApplicationID(Window target, const std::string& id) {
    XChangeProperty(client, target, XInternAtom(client, "_GTK_APPLICATION_ID", False),
                    XInternAtom(client, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(id.data()), static_cast<int>(id.size()));
    XSync(client, False);
  }
  // What a window manager does when the focus moves.
  void setActive(Window target) {
    const long value = static_cast<long>(target);
    XChangeProperty(client, root, activeAtom, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(client, False);
  }

  std::optional<test::Xvfb> server;
  Display* client = nullptr;
  Window root = 0;
  Atom activeAtom = 0;
  std::shared_ptr<test::TestMainQueue> mainQueue = std::make_shared<test::TestMainQueue>();
  test::RecordingFocusListener listener;
  std::unique_ptr<X11FocusSource> source;
};

TEST_F(X11FocusSourceTest, NamesTheActiveWindowsApplicationOncePerChange) {
  const Window alpha = window("alpha", "Alpha");
  const Window gimp = window("gimp", "Gimp");
  setApplicationID(gimp, "org.gimp.GIMP");
  const Window late = window("", "");
  const Window gone = window("gone", "Gone");
  XDestroyWindow(client, gone);
  XSync(client, False);

  startSource();
  ASSERT_EQ(listener.waitFor(1), (std::vector<std::string>{""})) << "no active window yet";

  // Each step waits for its report before the next, so the source sees each state.
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* expected;
  };
  const Step steps[] = {
      {"a window with a class", [&] { setActive(alpha); }, "Alpha"},
      {"the GTK application id wins over the class", [&] { setActive(gimp); }, "org.gimp.GIMP"},
      {"a window that closed before it was read", [&] { setActive(gone); }, ""},
      {"back to a live window", [&] { setActive(alpha); }, "Alpha"},
      {"a window without a class yet", [&] { setActive(late); }, ""},
      {"its class set while it is active", [&] { setClass(late, "late", "Late"); }, "Late"},
      {"no active window", [&] { setActive(0); }, ""},
      {"the GTK window again", [&] { setActive(gimp); }, "org.gimp.GIMP"},
  };
  std::vector<std::string> expected{""};
  for (const auto& step : steps) {
    step.act();
    EXPECT_TRUE(listener.waitForLatest(step.expected)) << step.what;
    expected.push_back(step.expected);
  }
  // Nothing more: no repeats, no stale reads.
  EXPECT_EQ(listener.reports(), expected);
}

TEST_F(X11FocusSourceTest, AfterStopNothingIsReportedAndAStartBeginsWithTheFocusThen) {
  const Window alpha = window("alpha", "Alpha");
  const Window beta = window("beta", "Beta");
  setActive(alpha);
  startSource();
  ASSERT_TRUE(listener.waitForLatest("Alpha"));
  source->stop();
  setActive(beta);

  test::RecordingFocusListener second;
  ASSERT_TRUE(source->start(second));
  EXPECT_EQ(second.waitFor(1), (std::vector<std::string>{"Beta"}));
  setActive(alpha);
  EXPECT_TRUE(second.waitForLatest("Alpha"));
  EXPECT_EQ(listener.reports(), (std::vector<std::string>{"Alpha"}));
}

TEST(X11FocusSource, WMClassValuesNameTheirClass) {
  struct Case {
    std::string value;
    std::string expected;
  };
  const Case cases[] = {
      {std::string("Navigator\0firefox\0", 18), "firefox"},
      {std::string("xterm\0XTerm", 11), "XTerm"},  // no closing NUL
      {std::string("solo\0\0", 6), "solo"},        // an empty class
      {std::string("solo", 4), "solo"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wmClassApplication(c.value.data(), c.value.size()), c.expected) << c.value;
}

// ---- with a real window manager

class X11FocusWithOpenboxTest : public X11FocusSourceTest {
 protected:
  void SetUp() override {
    X11FocusSourceTest::SetUp();
    if (IsSkipped()) return;
    for (const auto* tool : {"openbox", "xdotool"})
      if (!test::installed(tool)) GTEST_SKIP() << tool << " is not installed";
    XSelectInput(client, root, PropertyChangeMask);
    XSync(client, False);
  }

  // Waits (up to 5 s) until the predicate holds, reading again on each change
  // of a root window property.
  bool waitForRoot(const std::function<bool()>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!holds()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{ConnectionNumber(client), POLLIN, 0};
      if (XPending(client) == 0) poll(&fd, 1, static_cast<int>(left.count()));
      while (XPending(client) > 0) {
        XEvent event;
        XNextEvent(client, &event);
      }
    }
    return true;
  }
  std::vector<unsigned long> rootWindows(const char* property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(client, root, XInternAtom(client, property, False), 0, 1024, False, AnyPropertyType, &type,
                       &format, &count, &after, &data);
    std::vector<unsigned long> windows;
    if (data && format == 32)
      windows.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    if (data) XFree(data);
    return windows;
  }
  // Windows mapped, then openbox started, which manages them at once and lists
  // them in _NET_CLIENT_LIST. (Windows mapped while openbox is still starting
  // are at times managed only on its next event.)
  template <std::size_t N>
  std::array<Window, N> managedWindows(const std::array<const char*, N>& classes) {
    std::array<Window, N> made{};
    for (std::size_t i = 0; i < N; ++i) made[i] = window(classes[i], classes[i]);
    manager = test::Spawned::start({"openbox", "--sm-disable"}, {"DISPLAY=" + server->display});
    EXPECT_TRUE(manager);
    EXPECT_TRUE(waitForRoot([&] {
      const auto listed = rootWindows("_NET_CLIENT_LIST");
      return std::all_of(made.begin(), made.end(),
                         [&](Window w) { return std::find(listed.begin(), listed.end(), w) != listed.end(); });
    })) << "openbox did not manage the windows";
    return made;
  }

  void activate(Window target) {
    ASSERT_EQ(test::Spawned::run({"xdotool", "windowactivate", "--sync", std::to_string(target)},
                                 {"DISPLAY=" + server->display}),
              0);
  }

  // The request xdotool sends, from this process, so the delay measured is the
  // window manager's and the source's alone.
  void requestActive(Window target) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = activeAtom;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: honoured at once
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(client, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(client);
  }

  std::optional<test::Spawned> manager;
};

TEST_F(X11FocusWithOpenboxTest, FollowsTheSwitchesXdotoolMakes) {
  startSource();
  const auto [terminal, editor] = managedWindows<2>({"XTerm", "Gedit"});
  setApplicationID(editor, "org.gnome.gedit");
  for (const auto& [target, id] : {std::pair{terminal, "XTerm"}, {editor, "org.gnome.gedit"}, {terminal, "XTerm"}}) {
    activate(target);
    EXPECT_TRUE(listener.waitForLatest(id)) << id << " after " << ::testing::PrintToString(listener.reports());
  }
  // The active window closes: openbox moves the focus on, and the source with it.
  XDestroyWindow(client, terminal);
  XSync(client, False);
  EXPECT_TRUE(listener.waitForLatest("org.gnome.gedit"));
}

// Not a timed assertion: the delay from a switch to the listener, for the log.
TEST_F(X11FocusWithOpenboxTest, DelayFromASwitchToTheListenerIsLogged) {
  startSource();
  const auto windows = managedWindows<2>({"One", "Two"});
  activate(windows[0]);
  ASSERT_TRUE(listener.waitForLatest("One"));
  std::vector<double> delays;
  for (int i = 1; i <= 50; ++i) {
    const char* id = i % 2 ? "Two" : "One";
    const auto requested = std::chrono::steady_clock::now();
    requestActive(windows[i % 2]);
    const auto reported = listener.waitForLatest(id);
    ASSERT_TRUE(reported) << "switch " << i;
    delays.push_back(std::chrono::duration<double, std::milli>(*reported - requested).count());
  }
  std::cout << "X11 focus switch to listener: " << test::describeDelays(delays) << std::endl;
}

}  // namespace
}  // namespace pelmarik

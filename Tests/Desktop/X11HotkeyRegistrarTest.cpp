// Key grabs on a real X server (Xvfb), with key presses sent through XTest
// from a second client, as a user's keyboard would.

#include "PelmarikDesktop/Backends/X11HotkeyRegistrar.h"

// gtest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

#include <initializer_list>

#include "Desktop/DesktopTestSupport.h"

namespace pelmarik {
namespace {

using Press = std::pair<std::uint32_t, std::uint32_t>;
constexpr std::uint32_t kSignature = 0x504C4D4B;  // 'PLMK'
constexpr std::uint32_t kHotkeyModifiers =
    CarbonModifiers::control | CarbonModifiers::option | CarbonModifiers::command;

class X11HotkeyRegistrarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = test::Xvfb::start();
    if (!server) GTEST_SKIP() << "Xvfb is not installed";
    keyboard = XOpenDisplay(server->display.c_str());
    ASSERT_TRUE(keyboard);
    registrar = X11HotkeyRegistrar::create(mainQueue, server->display);
    ASSERT_TRUE(registrar);
    mainQueue->sync([&] { ASSERT_TRUE(registrar->installHandler(handler)); });
  }
  void TearDown() override {
    if (registrar) mainQueue->sync([&] { registrar->removeHandler(); });
    registrar.reset();
    if (keyboard) XCloseDisplay(keyboard);
  }

  std::optional<HotkeyRegistrar::Registration> registerKey(std::uint32_t macKey, std::uint32_t id) {
    std::optional<HotkeyRegistrar::Registration> registration;
    mainQueue->sync([&] { registration = registrar->registerHotkey(macKey, kHotkeyModifiers, kSignature, id); });
    return registration;
  }

  // Presses the keys in order and releases them in reverse.
  void chord(std::initializer_list<KeySym> keys) {
    for (const auto key : keys) XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, key), True, 0);
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
      XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, *key), False, 0);
    XSync(keyboard, False);
  }
  void hotkey(KeySym letter) { chord({XK_Control_L, XK_Alt_L, XK_Super_L, letter}); }

  std::optional<test::Xvfb> server;
  Display* keyboard = nullptr;
  std::shared_ptr<test::TestMainQueue> mainQueue = std::make_shared<test::TestMainQueue>();
  test::RecordingHotkeyHandler handler;
  std::unique_ptr<X11HotkeyRegistrar> registrar;
};

TEST_F(X11HotkeyRegistrarTest, ControlAltSuperLettersCallTheHandlerAndNothingElseDoes) {
  ASSERT_TRUE(registerKey(37, 1));  // L
  ASSERT_TRUE(registerKey(13, 2));  // W
  ASSERT_TRUE(registerKey(2, 3));   // D

  hotkey(XK_l);
  EXPECT_EQ(handler.waitFor(1), (std::vector<Press>{{kSignature, 1}}));

  chord({XK_Control_L, XK_Alt_L, XK_Super_L, XK_k});              // not a hotkey letter
  chord({XK_Control_L, XK_Alt_L, XK_l});                          // Super missing
  chord({XK_Control_L, XK_Alt_L, XK_Super_L, XK_Shift_L, XK_d});  // Shift too
  chord({XK_l});
  hotkey(XK_d);
  // Presses are handled in order, so the earlier ones had their chance.
  EXPECT_EQ(handler.waitFor(2), (std::vector<Press>{{kSignature, 1}, {kSignature, 3}}));
}

TEST_F(X11HotkeyRegistrarTest, HotkeysWorkWithCapsLockAndNumLockOn) {
  ASSERT_TRUE(registerKey(13, 2));
  chord({XK_Caps_Lock});
  chord({XK_Num_Lock});
  hotkey(XK_w);
  chord({XK_Caps_Lock});
  hotkey(XK_w);
  EXPECT_EQ(handler.waitFor(2), (std::vector<Press>{{kSignature, 2}, {kSignature, 2}}));
}

TEST_F(X11HotkeyRegistrarTest, UnregisteredKeysFallSilentAndAKeyHeldElsewhereIsRefused) {
  const auto l = registerKey(37, 1);
  ASSERT_TRUE(l);
  mainQueue->sync([&] { registrar->unregisterHotkey(*l); });
  ASSERT_TRUE(registerKey(2, 3));
  hotkey(XK_l);
  hotkey(XK_d);
  EXPECT_EQ(handler.waitFor(1), (std::vector<Press>{{kSignature, 3}}));

  // Another client grabs Control-Alt-Super-W first.
  Display* other = XOpenDisplay(server->display.c_str());
  ASSERT_TRUE(other);
  XGrabKey(other, XKeysymToKeycode(other, XK_w), ControlMask | Mod1Mask | Mod4Mask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  EXPECT_FALSE(registerKey(13, 2));
  XCloseDisplay(other);
}

}  // namespace
}  // namespace pelmarik

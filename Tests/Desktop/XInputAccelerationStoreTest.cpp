// The XInput store on a real X server (Xvfb). Xvfb's pointers have no libinput
// driver, so the test puts the driver's two properties on one, as the driver
// would, and reads back what the store writes there.

#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
// clang-format on

#include <cmath>
#include <cstring>

#include "Desktop/DesktopTestSupport.h"
#include "PelmarikDesktop/Backends/XInputAccelerationStore.h"

namespace pelmarik {
namespace {

// Each test gets its own Xvfb, a Display on it, and the id of the first slave pointer found, whose
// device properties the tests write and read back.
class XInputAccelerationStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = test::Xvfb::start();
    if (!server) GTEST_SKIP() << "Xvfb is not installed";
    display = XOpenDisplay(server->display.c_str());
    ASSERT_TRUE(display);
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    // The loop stops at the first XISlavePointer; when there is none, pointer stays 0 and the
    // assertion below fails.
    for (int i = 0; i < count && !pointer; ++i)
      if (devices[i].use == XISlavePointer) pointer = devices[i].deviceid;
    XIFreeDeviceInfo(devices);
    ASSERT_NE(pointer, 0);
  }
  void TearDown() override {
    if (display) XCloseDisplay(display);
  }

  // The profile is taken by value so that data() gives the non-const pointer XIChangeProperty
  // takes; the float's four bytes go out as one 32-bit item of type FLOAT, in host byte order.
  void putLibinputProperties(std::vector<unsigned char> profile, float speed) {
    XIChangeProperty(display, pointer, XInternAtom(display, "libinput Accel Profile Enabled", False), XA_INTEGER, 8,
                     PropModeReplace, profile.data(), static_cast<int>(profile.size()));
    unsigned char bytes[4];
    std::memcpy(bytes, &speed, 4);
    XIChangeProperty(display, pointer, XInternAtom(display, "libinput Accel Speed", False),
                     XInternAtom(display, "FLOAT", False), 32, PropModeReplace, bytes, 1);
    XSync(display, False);
  }

  std::vector<unsigned char> bytesOf(const char* name) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    // The length 16 counts 32-bit units; the byte count is items times format/8, so 3 items of
    // format 8 give 3 bytes and 1 item of format 32 gives 4.
    XIGetProperty(display, pointer, XInternAtom(display, name, False), 0, 16, False, AnyPropertyType, &type, &format,
                  &items, &after, &data);
    std::vector<unsigned char> bytes(data, data + items * (format / 8));
    XFree(data);
    return bytes;
  }
  float speed() {
    const auto bytes = bytesOf("libinput Accel Speed");
    // NAN stays when the property is not exactly four bytes long, so any EXPECT_EQ against it
    // fails.
    float value = NAN;
    if (bytes.size() == 4) std::memcpy(&value, bytes.data(), 4);
    return value;
  }

  std::optional<test::Xvfb> server;
  Display* display = nullptr;
  int pointer = 0;
};

TEST_F(XInputAccelerationStoreTest, WritesTheProfileAndSpeedOfLibinputMice) {
  auto store = XInputAccelerationStore::create(server->display);
  ASSERT_TRUE(store);
  // Before the properties exist the pointer is no libinput mouse, so read gives nothing and write
  // reports failure.
  EXPECT_TRUE(store->mice().empty());  // no libinput pointer: nothing to read or write
  EXPECT_FALSE(store->read());
  EXPECT_FALSE(store->write(-1.0));

  putLibinputProperties({1, 0, 0}, -0.5f);
  EXPECT_EQ(store->mice(), std::vector<int>{pointer});
  ASSERT_TRUE(store->read());
  // For speed −0.5 the store is expected to read 0.6875 − 0.29375 = 0.39375.
  EXPECT_NEAR(*store->read(), 0.6875 - 0.5 * 0.5875, 1e-6);

  // Writing −1.0 moves the enabled flag from the first slot to the second and leaves the speed at
  // −0.5; read then gives −1.0 back.
  ASSERT_TRUE(store->write(-1.0));
  EXPECT_EQ(bytesOf("libinput Accel Profile Enabled"), (std::vector<unsigned char>{0, 1, 0}));
  EXPECT_EQ(speed(), -0.5f);
  EXPECT_EQ(store->read(), -1.0);

  // Writing 3.0 sets the first slot again and writes the speed as 1.0.
  ASSERT_TRUE(store->write(3.0));
  EXPECT_EQ(bytesOf("libinput Accel Profile Enabled"), (std::vector<unsigned char>{1, 0, 0}));
  EXPECT_EQ(speed(), 1.0f);
}

TEST_F(XInputAccelerationStoreTest, LeavesTouchpadsAlone) {
  // The tapping property added to the same pointer is what this test uses to make a touchpad; the
  // store then lists no mice and refuses to write.
  putLibinputProperties({1, 0}, 0.0f);
  unsigned char on = 1;
  XIChangeProperty(display, pointer, XInternAtom(display, "libinput Tapping Enabled", False), XA_INTEGER, 8,
                   PropModeReplace, &on, 1);
  XSync(display, False);
  auto store = XInputAccelerationStore::create(server->display);
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->mice().empty());
  EXPECT_FALSE(store->write(-1.0));
}

}  // namespace
}  // namespace pelmarik

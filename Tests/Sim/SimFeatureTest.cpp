// The virtual devices' features, byte for byte: what each function answers, and that a
// write is what the next read returns (straight from the model, no threads).
#include <gtest/gtest.h>

#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/VirtualReceiver.h"
#include "SimTestSupport.h"

namespace pelmarik {
namespace {

using simtest::frame;
using simtest::hexText;

// Feature indices of the built-in mice.
// boltMouse:       1 0x0001, 2 0x0003, 3 0x0005, 4 0x1D4B, 6 0x1004, 7 0x1B04, 8 0x2111, 9 0x2121, 10 0x2201
// smartShiftMouse: 1 0x0001, 2 0x0003, 3 0x0005, 4 0x1000, 5 0x1B04, 6 0x1D4B, 7 0x2110, 8 0x2121, 9 0x8060
ReceiverProfile boltMouse() { return DefaultProfiles::boltReceiver(); }
// The named profile is taken as present: the optional is dereferenced without a check, so the name
// must match a built-in profile.
ReceiverProfile smartShiftMouse() { return *DefaultProfiles::named("bolt-smartshift-mouse"); }
// A single mouse in slot 1 whose DPI comes from a list instead of a range. The "DPI: list" read
// expects 400, 800 and 1600 back as two bytes each, high byte first (400 is 01 90).
ReceiverProfile listDPIMouse() {
  // The mouse starts from the stock Bolt mouse, and only the field set below differs, so any case
  // that uses this profile is testing the list form alone.
  DeviceProfile m = DefaultProfiles::boltMouse(1);
  m.dpi = {.current = 800, .list = {400, 800, 1600}};
  return DefaultProfiles::boltReceiverWith({m});
}
// The stock mouse with tunable torque turned off. The SmartShift cases expect it to report torque
// 0 and to drop a written torque byte instead of refusing it.
ReceiverProfile fixedTorqueMouse() {
  DeviceProfile m = DefaultProfiles::boltMouse(1);
  m.wheel.tunableTorque = false;
  return DefaultProfiles::boltReceiverWith({m});
}

// The one answer to a request, as hex; "" when there is none.
std::string answer(VirtualReceiver& rx, const std::string& request) {
  // A fresh outbox per call, so the answer holds only what this one request produced.
  SimOutbox out;
  rx.handleOutputReport(frame(request), out);
  // No output gives "", and `expected` maps an empty reply to "" too, so a case can assert
  // silence.
  if (out.empty()) return "";
  // More than one output is reported as a failure, but only the first is compared.
  EXPECT_EQ(out.items().size(), 1u) << request;
  // The report's bytes, not a pointer to them, are turned into hex text, so the result does not
  // depend on the outbox's lifetime.
  auto v = out.items()[0].report.view();
  return hexText({v.begin(), v.end()});
}

// The reply is framed the same way as the request, so a short reply text is compared against the
// full padded report that `answer` yields.
std::string expected(const std::string& reply) { return reply.empty() ? "" : hexText(frame(reply)); }

// Each case reads from a fresh device, so it sees only the profile's stock values and never the
// effect of a write.
TEST(SimFeatures, ReadsAnswerWithTheDeviceValues) {
  struct Case {
    const char* name;
    // A factory, not a profile value, so each case builds its own profile and receiver.
    ReceiverProfile (*profile)();
    const char* request;
    const char* reply;
  };
  const Case cases[] = {
      {"feature set: count", boltMouse, "11 01 01 0A", "11 01 01 0A 0D"},
      {"feature set: ID at index 10", boltMouse, "11 01 01 1A 0A", "11 01 01 1A 22 01 00 00"},
      {"firmware: entity count", boltMouse, "11 01 02 0A", "11 01 02 0A 03"},
      {"firmware: application", boltMouse, "11 01 02 1A 00", "11 01 02 1A 00 52 42 4D 22 01 00 11 00 B0 34"},
      {"firmware: SoftDevice", boltMouse, "11 01 02 1A 02", "11 01 02 1A 05 00 00 00 00 00 01 00 00 B0 34"},
      {"firmware: past the last entity", boltMouse, "11 01 02 1A 03", "11 01 FF 02 1A 02"},
      {"name: length", boltMouse, "11 01 03 0A", "11 01 03 0A 0C"},
      {"name: chunk from 0", boltMouse, "11 01 03 1A 00", "11 01 03 1A 4D 58 20 4D 61 73 74 65 72 20 33 53"},
      {"name: chunk from 8", boltMouse, "11 01 03 1A 08", "11 01 03 1A 72 20 33 53"},
      {"name: chunk past the end", boltMouse, "11 01 03 1A 0C", "11 01 FF 03 1A 02"},
      {"name: device type", boltMouse, "11 01 03 2A", "11 01 03 2A 03"},
      {"wireless status has no functions", boltMouse, "11 01 04 0A", "11 01 FF 04 0A 07"},
      {"unified battery: status", boltMouse, "11 01 06 1A", "11 01 06 1A 55 08 00 00"},
      {"battery status: level", smartShiftMouse, "11 01 04 0A", "11 01 04 0A 37 32 00"},
      {"controls: count", boltMouse, "11 01 07 0A", "11 01 07 0A 08"},
      {"controls: fixed left click", boltMouse, "11 01 07 1A 00", "11 01 07 1A 00 50 00 38 00 00 00 00 00"},
      {"controls: gesture button", boltMouse, "11 01 07 1A 05", "11 01 07 1A 00 C3 00 A9 30 00 00 00 01"},
      {"controls: SmartShift button", boltMouse, "11 01 07 1A 07", "11 01 07 1A 00 D7 00 B4 30 00 00 00 00"},
      {"controls: past the table", boltMouse, "11 01 07 1A 08", "11 01 FF 07 1A 02"},
      {"controls: reporting", boltMouse, "11 01 07 2A 00 C3", "11 01 07 2A 00 C3 00"},
      {"controls: reporting of an unknown control", boltMouse, "11 01 07 2A 00 FD", "11 01 FF 07 2A 02"},
      {"enhanced SmartShift: capabilities", boltMouse, "11 01 08 0A", "11 01 08 0A 01 0C 32"},
      {"enhanced SmartShift: mode", boltMouse, "11 01 08 1A", "11 01 08 1A 02 0C 32"},
      {"enhanced SmartShift without torque", fixedTorqueMouse, "11 01 08 0A", "11 01 08 0A 00 0C 00"},
      {"base SmartShift: mode", smartShiftMouse, "11 01 07 0A", "11 01 07 0A 02 FF 1E"},
      {"hi-res wheel: on", boltMouse, "11 01 09 1A", "11 01 09 1A 02"},
      {"hi-res wheel: off", smartShiftMouse, "11 01 08 1A", "11 01 08 1A 00"},
      {"DPI: sensor count", boltMouse, "11 01 0A 0A", "11 01 0A 0A 01"},
      {"DPI: range with step word", boltMouse, "11 01 0A 1A 00", "11 01 0A 1A 00 00 C8 E0 32 1F 40"},
      {"DPI: list", listDPIMouse, "11 01 0A 1A 00", "11 01 0A 1A 00 01 90 03 20 06 40"},
      {"DPI: current and default", boltMouse, "11 01 0A 2A 00", "11 01 0A 2A 00 03 E8 03 E8"},
      {"DPI: sensor 1", boltMouse, "11 01 0A 2A 01", "11 01 FF 0A 2A 02"},
      {"DPI: absent feature", smartShiftMouse, "11 01 00 0A 22 01", "11 01 00 0A 00 00 00"},
      {"report rate: supported", smartShiftMouse, "11 01 09 0A", "11 01 09 0A 8B"},
      {"report rate: interval", smartShiftMouse, "11 01 09 1A", "11 01 09 1A 01"},
      {"unknown function", boltMouse, "11 01 0A FA", "11 01 FF 0A FA 07"},
  };
  // One receiver per case: a case that changes state cannot leak into the next.
  for (const Case& c : cases) {
    VirtualReceiver rx(c.profile());
    // The case name is streamed into the failure message because one test covers the whole table.
    EXPECT_EQ(answer(rx, c.request), expected(c.reply)) << c.name;
  }
}

// Each case is a script run against one receiver, so a write is checked by the read that follows
// it. A refused write must also leave the earlier value in place.
TEST(SimFeatures, WritesAreWhatTheNextReadReturns) {
  struct Step {
    const char* request;
    const char* reply;
  };
  struct Case {
    const char* name;
    ReceiverProfile (*profile)();
    // Steps run in order. Later replies depend on the state that earlier steps left behind.
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"DPI on the grid",
       boltMouse,
       {{"11 01 0A 3A 00 04 E2", "11 01 0A 3A 00 04 E2"}, {"11 01 0A 2A 00", "11 01 0A 2A 00 04 E2 03 E8"}}},
      {"DPI off the grid, below and above the range is refused",
       boltMouse,
       {{"11 01 0A 3A 00 04 D2", "11 01 FF 0A 3A 02"},
        {"11 01 0A 3A 00 00 32", "11 01 FF 0A 3A 02"},
        {"11 01 0A 3A 00 23 28", "11 01 FF 0A 3A 02"},
        {"11 01 0A 2A 00", "11 01 0A 2A 00 03 E8 03 E8"}}},
      {"DPI from a list",
       listDPIMouse,
       {{"11 01 0A 3A 00 03 52", "11 01 FF 0A 3A 02"},
        {"11 01 0A 3A 00 06 40", "11 01 0A 3A 00 06 40"},
        {"11 01 0A 2A 00", "11 01 0A 2A 00 06 40 03 20"}}},
      {"enhanced SmartShift: threshold, free spin with torque, 0 = unchanged",
       boltMouse,
       {{"11 01 08 2A 02 01 00", "11 01 08 2A 02 01 32"},
        {"11 01 08 1A", "11 01 08 1A 02 01 32"},
        {"11 01 08 2A 01 FF 3C", "11 01 08 2A 01 FF 3C"},
        {"11 01 08 2A 00 00 00", "11 01 08 2A 01 FF 3C"},
        {"11 01 08 1A", "11 01 08 1A 01 FF 3C"}}},
      {"enhanced SmartShift: torque above 100 and unknown modes are refused",
       boltMouse,
       {{"11 01 08 2A 02 0A 65", "11 01 FF 08 2A 02"},
        {"11 01 08 2A 03 0A 00", "11 01 FF 08 2A 02"},
        {"11 01 08 1A", "11 01 08 1A 02 0C 32"}}},
      {"enhanced SmartShift without tunable torque ignores the torque byte",
       fixedTorqueMouse,
       {{"11 01 08 2A 02 14 3C", "11 01 08 2A 02 14 00"}, {"11 01 08 1A", "11 01 08 1A 02 14 00"}}},
      {"base SmartShift keeps the third byte as its default threshold",
       smartShiftMouse,
       {{"11 01 07 1A 02 FE FE", "11 01 07 1A 02 FE FE"}, {"11 01 07 0A", "11 01 07 0A 02 FE FE"}}},
      {"hi-res off and on",
       boltMouse,
       {{"11 01 09 2A 00", "11 01 09 2A 00"},
        {"11 01 09 1A", "11 01 09 1A 00"},
        {"11 01 09 2A 02", "11 01 09 2A 02"},
        {"11 01 09 1A", "11 01 09 1A 02"}}},
      {"report interval within the mask",
       smartShiftMouse,
       {{"11 01 09 2A 08", "11 01 09 2A 08"},
        {"11 01 09 2A 03", "11 01 FF 09 2A 02"},
        {"11 01 09 2A 00", "11 01 FF 09 2A 02"},
        {"11 01 09 1A", "11 01 09 1A 08"}}},
      {"divert with raw XY, then release",
       boltMouse,
       {{"11 01 07 3A 00 C3 33", "11 01 07 3A 00 C3 33"},
        {"11 01 07 2A 00 C3", "11 01 07 2A 00 C3 11"},
        {"11 01 07 3A 00 C3 22", "11 01 07 3A 00 C3 22"},
        {"11 01 07 2A 00 C3", "11 01 07 2A 00 C3 00"}}},
      {"a control is diverted only as far as it can be",
       boltMouse,
       {{"11 01 07 3A 00 50 03", "11 01 FF 07 3A 02"},
        {"11 01 07 3A 00 D7 33", "11 01 FF 07 3A 02"},
        {"11 01 07 3A 00 FD 23", "11 01 FF 07 3A 02"},
        {"11 01 07 2A 00 D7", "11 01 07 2A 00 D7 00"},
        {"11 01 07 3A 00 D7 03", "11 01 07 3A 00 D7 03"},
        {"11 01 07 2A 00 D7", "11 01 07 2A 00 D7 01"}}},
      {"unpair a slot",
       boltMouse,
       {{"11 FF 82 C1 03 02", "10 FF 82 C1 00 00 00"},
        {"10 FF 83 B5 52", "10 FF 8F 83 B5 03 00"},
        {"11 02 00 1A 00 00 5A", "10 02 8F 00 1A 08 00"},
        {"11 FF 82 C1 03 02", "10 FF 8F 82 C1 08 00"},
        {"11 FF 82 C1 03 07", "10 FF 8F 82 C1 03 00"},
        {"11 FF 82 C1 05 01", "10 FF 8F 82 C1 03 00"},
        {"10 FF 83 B5 51", "11 FF 83 B5 51 02 34 B0 4C 1E 82 07 01"}}},
  };
  // Each case starts from its own receiver, while the steps within a case share that receiver.
  for (const Case& c : cases) {
    VirtualReceiver rx(c.profile());
    // Both the case name and the step's request go into the message, since several steps in one
    // case can send the same request.
    for (const Step& s : c.steps) EXPECT_EQ(answer(rx, s.request), expected(s.reply)) << c.name << ": " << s.request;
  }
}

// Checks the model's state directly instead of over the wire: writes to device 1 change its live
// state, and device 2 stays equal to its stock profile.
TEST(SimFeatures, WritesChangeTheLiveStateOnlyOfThatDevice) {
  VirtualReceiver rx(DefaultProfiles::boltReceiver());
  // The reply is discarded. 0F A0 is 4000, the value expected in dpi.current below.
  answer(rx, "11 01 0A 3A 00 0F A0");
  // The flag byte written here is expected to leave control 0x00C4 diverted but not raw-XY
  // diverted.
  answer(rx, "11 01 07 3A 00 C4 23");
  auto mouse = rx.deviceState(1);
  ASSERT_TRUE(mouse);
  EXPECT_EQ(mouse->dpi.current, 4000);
  const SimControlProfile* top = nullptr;
  // Keeps the last control whose cid is 0x00C4, or nullptr when there is none, which the assert
  // below catches.
  for (const auto& c : mouse->controls) top = c.cid == 0x00C4 ? &c : top;
  ASSERT_TRUE(top);
  EXPECT_TRUE(top->diverted);
  EXPECT_FALSE(top->rawXYDiverted);
  // Device 2 is compared whole against a freshly built keyboard profile, so any change to it would
  // fail this check.
  EXPECT_EQ(rx.deviceState(2), DefaultProfiles::boltKeyboard(2));
}

}  // namespace
}  // namespace pelmarik

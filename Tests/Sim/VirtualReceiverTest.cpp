// The virtual receiver's answers, byte for byte, straight from the model (no threads).
#include <gtest/gtest.h>

#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/VirtualReceiver.h"
#include "SimTestSupport.h"

namespace pelmarik {
namespace {

using simtest::hex;
using simtest::hexText;
using namespace std::chrono_literals;

// A request or reply written as hex; padded to the length its report ID implies.
std::vector<uint8_t> frame(const std::string& text) {
  // The text is parsed once unpadded only to read its report ID. A 0x10 ID pads to the 7-byte
  // short length, and any other ID (or empty text) pads to the 20-byte long length. For example,
  // "11 01 00 0A 22 01" becomes its 6 given bytes plus 14 zero bytes.
  auto bytes = hex(text);
  return hex(text, !bytes.empty() && bytes[0] == 0x10 ? 7 : 20);
}

// One output the receiver queued, held as hex text so a mismatch prints readably, together with
// the delay it was queued with.
struct Answer {
  std::string bytes;
  std::chrono::microseconds delay;
};

// Runs one request synchronously through handleOutputReport into a fresh outbox and returns every
// queued output in queue order. Delays are only recorded here, never waited for, so fault cases
// with long delays still run instantly.
std::vector<Answer> ask(VirtualReceiver& rx, const std::vector<uint8_t>& request) {
  SimOutbox out;
  rx.handleOutputReport(request, out);
  std::vector<Answer> answers;
  for (const SimOutput& o : out.items()) {
    auto v = o.report.view();
    answers.push_back({hexText({v.begin(), v.end()}), o.delay});
  }
  return answers;
}

// Returns "" when the request produced nothing. Otherwise it returns the first output, and a
// second output is flagged as a non-fatal failure tagged with the request text.
std::string only(VirtualReceiver& rx, const std::string& request) {
  auto answers = ask(rx, frame(request));
  if (answers.empty()) return "";
  EXPECT_EQ(answers.size(), 1u) << request;
  return answers[0].bytes;
}

// Maps "" to a visible marker, so a failed comparison prints "(no answer)" instead of an empty
// string.
std::string asText(const std::string& reply) { return reply.empty() ? "(no answer)" : reply; }

TEST(VirtualReceiver, AnswersLikeABoltReceiverWithPairedDevices) {
  struct Case {
    const char* name;
    const char* request;
    const char* reply;  // "" = no answer
  };
  const Case cases[] = {
      // Root feature of the mouse in slot 1 (0x2201 is at index 10 of the default mouse).
      {"feature index of 0x2201", "11 01 00 0A 22 01", "11 01 00 0A 0A 00 00"},
      {"absent feature gives index 0", "11 01 00 0A 80 60", "11 01 00 0A 00 00 00"},
      {"root asks for itself", "11 01 00 0A 00 00", "11 01 00 0A 00 00 00"},
      {"swID is echoed", "11 01 00 03 22 01", "11 01 00 03 0A 00 00"},
      {"ping echoes protocol and data", "11 01 00 1A 00 00 5A", "11 01 00 1A 04 05 5A"},
      {"ping the keyboard", "11 02 00 1A 00 00 77", "11 02 00 1A 04 05 77"},
      {"short ping gets a short reply", "10 01 00 1A 00 00 5A", "10 01 00 1A 04 05 5A"},
      {"unknown root function", "11 01 00 5A", "11 01 FF 00 5A 07"},
      {"feature index past the table", "11 01 20 0A", "11 01 FF 20 0A 06"},
      {"feature not modelled", "11 01 05 0A", "11 01 FF 05 0A 07"},
      // The receiver itself speaks HID++ 1.0 only.
      {"ping the receiver", "11 FF 00 1A 00 00 5A", "10 FF 8F 00 1A 01 00"},
      {"empty slot", "11 03 00 1A 00 00 5A", "10 03 8F 00 1A 08 00"},
      {"device index 0", "11 00 00 1A 00 00 5A", ""},
      {"device index 7", "11 07 00 1A 00 00 5A", ""},
      // Registers.
      {"receiver firmware", "10 FF 83 B5 02", "11 FF 83 B5 02 04 02 00 23"},
      {"pairing record slot 1", "10 FF 83 B5 51", "11 FF 83 B5 51 02 34 B0 4C 1E 82 07 01"},
      {"pairing record slot 2", "10 FF 83 B5 52", "11 FF 83 B5 52 01 78 B3 9D 02 5A 31 01"},
      {"pairing record of an empty slot", "10 FF 83 B5 53", "10 FF 8F 83 B5 03 00"},
      {"name of slot 1", "10 FF 83 B5 61 01", "11 FF 83 B5 61 01 0C 4D 58 20 4D 61 73 74 65 72 20 33 53"},
      {"unique ID", "10 FF 83 FB 00", "11 FF 83 FB 38 41 33 43 35 31 46 32 44 39 30 42 34 45 37 37"},
      {"long request for a long register", "11 FF 83 B5 02", "11 FF 83 B5 02 04 02 00 23"},
      {"set notification flags", "10 FF 80 00 00 09 00", "10 FF 80 00 00 00 00"},
      {"unknown register", "10 FF 83 42 00", "10 FF 8F 83 42 02 00"},
      {"wrong access to a register", "10 FF 83 00 00", "10 FF 8F 83 00 01 00"},
  };
  for (const Case& c : cases) {
    // A fresh receiver per row keeps state such as notification flags from one row leaking into
    // the next.
    VirtualReceiver rx(DefaultProfiles::boltReceiver());
    // An empty reply means the row expects silence; any other reply is framed like a request so
    // the padding on both sides matches.
    std::string expected = c.reply[0] ? hexText(frame(c.reply)) : "";
    EXPECT_EQ(asText(only(rx, c.request)), asText(expected)) << c.name;
  }
}

TEST(VirtualReceiver, IgnoresReportsThatAreNotHidppRequests) {
  VirtualReceiver rx(DefaultProfiles::boltReceiver());
  // Each is wrong for its ID or unknown: a 7-byte 0x11 report, a 9-byte 0x10 report, report ID
  // 0x12, a 2-byte fragment and an empty report.
  for (const auto& r : {hex("11 01 00 1A 00 00 5A"), hex("10 01 00 1A 00 00 5A 00 00"), hex("12 01 00 1A", 64),
                        hex("10 01"), std::vector<uint8_t>{}}) {
    EXPECT_TRUE(ask(rx, r).empty()) << hexText(r);
  }
  EXPECT_EQ(rx.requestCount(), 5u);  // still logged
}

TEST(VirtualReceiver, NotificationFlagsAreKept) {
  VirtualReceiver rx(DefaultProfiles::boltReceiver());
  // Writing register 0x00 through 0x80 stores the three parameter bytes; reading it back through
  // 0x81 returns them, and notificationFlags exposes the same three bytes.
  only(rx, "10 FF 80 00 00 09 00");
  EXPECT_EQ(only(rx, "10 FF 81 00"), "10 FF 81 00 00 09 00");
  EXPECT_EQ(rx.notificationFlags(), (std::array<uint8_t, 3>{0x00, 0x09, 0x00}));
}

TEST(VirtualReceiver, LongNamesComeInThirteenBytePartsWithTheFullLength) {
  ReceiverProfile p = DefaultProfiles::boltReceiver();
  p.devices[0].name = "Logitech Test Mouse Twenty-Six";  // 30 bytes
  VirtualReceiver rx(p);
  // 30 name bytes split as 13 + 13 + 4. Every part repeats the full length 0x1E = 30 before its
  // slice, and part 3 carries only the last 4 bytes.
  EXPECT_EQ(only(rx, "10 FF 83 B5 61 01"),
            hexText(frame("11 FF 83 B5 61 01 1E 4C 6F 67 69 74 65 63 68 20 54 65 73 74")));
  EXPECT_EQ(only(rx, "10 FF 83 B5 61 02"),
            hexText(frame("11 FF 83 B5 61 02 1E 20 4D 6F 75 73 65 20 54 77 65 6E 74 79")));
  EXPECT_EQ(only(rx, "10 FF 83 B5 61 03"), hexText(frame("11 FF 83 B5 61 03 1E 2D 53 69 78")));
}

TEST(VirtualReceiver, SleepingDeviceDoesNotAnswerButStaysPaired) {
  VirtualReceiver rx(DefaultProfiles::boltReceiver());
  // Sleep only silences requests addressed to the device itself: the receiver's register about
  // slot 1 and the device in slot 2 still answer. setAsleep returns false when the slot is empty.
  ASSERT_TRUE(rx.setAsleep(1, true));
  EXPECT_EQ(only(rx, "11 01 00 1A 00 00 5A"), "");
  EXPECT_EQ(only(rx, "11 01 00 0A 22 01"), "");
  EXPECT_NE(only(rx, "10 FF 83 B5 51"), "") << "the receiver still knows the pairing";
  EXPECT_NE(only(rx, "11 02 00 1A 00 00 5A"), "") << "other devices are awake";
  ASSERT_TRUE(rx.setAsleep(1, false));
  EXPECT_EQ(only(rx, "11 01 00 1A 00 00 5A"), hexText(frame("11 01 00 1A 04 05 5A")));
  EXPECT_FALSE(rx.setAsleep(4, true)) << "no device in slot 4";
}

TEST(VirtualReceiver, DirectlyAttachedDeviceAnswersOnlyAsItself) {
  VirtualReceiver rx(DefaultProfiles::directMouse());
  // A directly attached device answers at index 0xFF and ignores receiver slot indices such as 1.
  EXPECT_EQ(only(rx, "11 FF 00 1A 00 00 5A"), hexText(frame("11 FF 00 1A 04 05 5A")));
  EXPECT_EQ(only(rx, "11 FF 00 0A 22 01"), hexText(frame("11 FF 00 0A 0A 00 00")));
  EXPECT_EQ(only(rx, "11 01 00 1A 00 00 5A"), "");
  // No receiver registers: 0x83 is just an out-of-range feature index to a device.
  EXPECT_EQ(only(rx, "10 FF 83 B5 02"), hexText(frame("11 FF FF 83 B5 06")));
}

TEST(VirtualReceiver, BluetoothMouseTakesLongFeatureRequestsOnly) {
  VirtualReceiver rx(DefaultProfiles::bluetoothMouse());
  // Only long 0x11 feature requests are answered. Every short report and every register access,
  // long or short, is dropped.
  EXPECT_EQ(rx.usagePage(), 0xFF43);
  EXPECT_EQ(only(rx, "11 FF 00 1A 00 00 5A"), hexText(frame("11 FF 00 1A 04 05 5A")));
  EXPECT_EQ(only(rx, "10 FF 00 1A 00 00 5A"), "") << "a short ping";
  EXPECT_EQ(only(rx, "10 FF 83 B5 02"), "") << "a short register read";
  EXPECT_EQ(only(rx, "11 FF 83 B5 02"), "") << "a long register read";
  EXPECT_EQ(only(rx, "11 FF 80 00 00 09 00"), "") << "a register write";
  EXPECT_EQ(rx.requestCount(), 5u) << "ignored requests are still logged";
}

TEST(VirtualReceiver, InjectedFaults) {
  const std::string ping = "11 01 00 1A 00 00 5A";
  const std::string pingReply = hexText(frame("11 01 00 1A 04 05 5A"));
  struct Case {
    const char* name;
    SimFault fault;
    std::vector<Answer> expected;
  };
  using F = SimFault;
  const SimFault noReply = F::noReply();
  const SimFault error20 = F::errorReply(SimErrorForm::hidpp20, 0x05);
  const SimFault error10 = F::errorReply(SimErrorForm::hidpp10, 0x09);
  const SimFault late = F::lateReply(700ms);
  // The first reply is function 2 (0x2A) with the ping's software ID, sent at once; the real reply
  // follows after 5 ms.
  const SimFault nearMiss = F::wrongFunctionFirst(5ms);
  const SimFault crosstalk = F::foreignTrafficFirst(5ms);
  const SimFault otherDevice = F::noReply().forDevice(2);
  const SimFault otherFunction = F::noReply().forFunction(0);
  // The ping 0x1A is function 1 with software ID 0xA, sent to device 1 and feature index 0. This
  // fault matches all three fields, so the reply is suppressed. forFunction(0) above does not
  // match function 1, so the ping is answered.
  const SimFault sameFunction = F::noReply().forDevice(1).forFeature(0).forFunction(1);
  const Case cases[] = {
      {"no reply", noReply, {}},
      {"HID++ 2.0 error", error20, {{hexText(frame("11 01 FF 00 1A 05")), 0us}}},
      {"HID++ 1.0 error", error10, {{hexText(frame("10 01 8F 00 1A 09")), 0us}}},
      {"late reply", late, {{pingReply, 700ms}}},
      {"wrong function first", nearMiss, {{hexText(frame("11 01 00 2A 04 05 5A")), 0us}, {pingReply, 5ms}}},
      {"other programs' traffic first",
       crosstalk,
       {{hexText(frame("11 01 FF 00 11 02")), 0us},  // the kernel's ping (software ID 1) refused
        {hexText(frame("10 01 8F 00 2A 02")), 0us},  // another function refused
        {hexText(frame("11 01 00 11")), 0us},        // the kernel's ping answered
        {pingReply, 5ms}}},
      {"fault for another device", otherDevice, {{pingReply, 0us}}},
      {"fault for another function", otherFunction, {{pingReply, 0us}}},
      {"fault matching all fields", sameFunction, {}},
  };
  for (const Case& c : cases) {
    // Each row gets a fresh receiver with exactly one fault.
    VirtualReceiver rx(DefaultProfiles::boltReceiver());
    rx.addFault(c.fault);
    auto answers = ask(rx, frame(ping));
    // Sizes are asserted first, so the loop below never reads past the expected list.
    ASSERT_EQ(answers.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(answers[i].bytes, c.expected[i].bytes) << c.name;
      EXPECT_EQ(answers[i].delay, c.expected[i].delay) << c.name;
    }
  }
}

TEST(VirtualReceiver, FaultsLastForTheirCountOrUntilCleared) {
  VirtualReceiver rx(DefaultProfiles::boltReceiver());
  const std::string ping = "11 01 00 1A 00 00 5A";
  // times(2) covers only the next two matching requests; the third ping gets its normal reply.
  rx.addFault(SimFault::noReply().times(2));
  EXPECT_EQ(only(rx, ping), "");
  EXPECT_EQ(only(rx, ping), "");
  EXPECT_NE(only(rx, ping), "");

  // always() keeps the fault for any number of matches, as the three-iteration loop shows, until
  // clearFaults.
  rx.addFault(SimFault::errorReply(SimErrorForm::hidpp10, 0x07).forRegister(0x83, 0xB5).always());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(only(rx, "10 FF 83 B5 02"), hexText(frame("10 FF 8F 83 B5 07")));
  // forRegister matches the register byte as well: FB under the same 0x83 sub-ID is not faulted.
  EXPECT_NE(only(rx, "10 FF 83 FB 00"), hexText(frame("10 FF 8F 83 FB 07"))) << "register byte is matched";
  rx.clearFaults();
  // clearFaults also removes an always() fault, so the normal firmware reply returns.
  EXPECT_EQ(only(rx, "10 FF 83 B5 02"), hexText(frame("11 FF 83 B5 02 04 02 00 23")));
}

TEST(VirtualReceiver, KeepsTheLatestRequests) {
  VirtualReceiver rx(DefaultProfiles::boltReceiver());
  // Capacity + 3 pings, each tagged with its index in the payload byte.
  for (std::size_t i = 0; i < VirtualReceiver::requestLogCapacity + 3; ++i) {
    auto r = frame("11 01 00 1A 00 00");
    // Byte 6 is the ping payload, used here as a sequence number; both here and in the check below
    // the index is narrowed the same way.
    r[6] = static_cast<uint8_t>(i);
    ask(rx, r);
  }
  auto log = rx.recentRequests();
  ASSERT_EQ(log.size(), VirtualReceiver::requestLogCapacity);
  // The log keeps only the newest requestLogCapacity entries. The oldest kept entry is therefore
  // number 3 and the newest is capacity + 2, while requestCount still counts all of them.
  EXPECT_EQ(log.front().bytes[6], 3);
  EXPECT_EQ(log.back().bytes[6], static_cast<uint8_t>(VirtualReceiver::requestLogCapacity + 2));
  EXPECT_EQ(rx.requestCount(), VirtualReceiver::requestLogCapacity + 3);
}

}  // namespace
}  // namespace pelmarik

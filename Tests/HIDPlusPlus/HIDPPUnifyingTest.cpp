// The HID++ 1.0 receiver decoders over bytes captured from real Unifying, Lightspeed and
// Nano receivers, and the edges where a wrong offset or byte order would show.

#include "PelmarikCore/HIDPlusPlus/HIDPPUnifying.h"

#include "HIDPlusPlus/BoltPairingTestSupport.h"

#include <gtest/gtest.h>

namespace pelmarik {
namespace {

using testing::report;
using namespace HIDPP;

// A record is read only from page 0x20 plus the device number minus one. The record takes byte 11
// of the reply and the big-endian word at bytes 7 and 8, so 10 25 gives 0x1025. A page for another
// device, a 0x8F error reply, or a Bolt page gives nullopt.
TEST(HIDPPUnifying, PairingRecordsOfRealReceivers) {
  struct Case {
    const char* what;
    std::string reply;
    uint8_t device;
    std::optional<UnifyingPairingRecord> expected;
  };
  const Case cases[] = {
      {"C52B M510", "11 FF 83 B5 20 11 08 10 25 04 00 02 0C", 1, UnifyingPairingRecord{2, 0x1025}},
      {"C52B K520", "11 FF 83 B5 21 12 14 20 11 04 00 01 0D 1A", 2, UnifyingPairingRecord{1, 0x2011}},
      {"C53A G502", "11 FF 83 B5 20 08 08 40 7F 0C 01 02 B1", 1, UnifyingPairingRecord{2, 0x407F}},
      {"C534 mouse on slot 2", "11 FF 83 B5 21 A4 08 40 54 0A 00 02", 2, UnifyingPairingRecord{2, 0x4054}},
      {"page of another device", "11 FF 83 B5 21 12 14 20 11 04 00 01 0D", 1, std::nullopt},
      {"empty slot (error 03)", "10 FF 8F 83 B5 03", 2, std::nullopt},
      {"Bolt page 0x51 is not a record here", "11 FF 83 B5 51 02 25 10", 2, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseUnifyingPairingRecord(report(c.reply), c.device), c.expected) << c.what;
  }
  // A reply cut short never reads past its end.
  EXPECT_EQ(parseUnifyingPairingRecord(report("11 FF 83 B5 20 11 08 10 25", true), 1), std::nullopt);
}

// A serial comes from page 0x30 plus the device number minus one: bytes 5 to 8 as upper-case hex.
// Four zero bytes give nullopt.
TEST(HIDPPUnifying, SerialsAndNames) {
  EXPECT_EQ(parseUnifyingSerial(report("11 FF 83 B5 30 93 E8 52 7F 04 00 00 00 01"), 1), "93E8527F");
  EXPECT_EQ(parseUnifyingSerial(report("11 FF 83 B5 30 FB 84 1B 86 1A 40 00 00 07"), 1), "FB841B86");
  EXPECT_EQ(parseUnifyingSerial(report("11 FF 83 B5 30 00 00 00 00 1A"), 1), std::nullopt) << "C534 reads zeros";

  struct Case {
    const char* what;
    std::string reply;
    std::optional<std::string> expected;
  };
  // After the page byte comes a length byte and then the name. Zero and space filler is dropped, a
  // length running past the reply is cut to the bytes present, and a name with no printable bytes
  // or from the wrong page gives nullopt.
  const Case names[] = {
      {"zero filler", "11 FF 83 B5 40 04 4D 35 31 30", "M510"},
      {"space filler after the length", "11 FF 83 B5 40 04 4B 35 32 30 20 20 20 20", "K520"},
      {"length beyond the reply", "11 FF 83 B5 40 FF 4C 6F 6E 67", "Long"},
      {"nothing printable", "11 FF 83 B5 40 02 00 00", std::nullopt},
      {"another page", "11 FF 83 B5 41 04 4D 35 31 30", std::nullopt},
  };
  for (const Case& c : names) EXPECT_EQ(parseUnifyingName(report(c.reply), 1), c.expected) << c.what;
  // 14 bytes fit the page; the name of dev 2 comes from 0x41.
  EXPECT_EQ(parseUnifyingName(report("11 FF 83 B5 41 0E 57 69 72 65 6C 65 73 73 20 4D 6F 75 73 65"), 2),
            "Wireless Mouse");
}

// Page 0x03 gives the serial from bytes 5 to 8 and the second field from byte 10. A reply that
// stops after the page byte gives a page with both fields empty, while a 0x8F error reply gives
// nullopt.
TEST(HIDPPUnifying, ReceiverSerialPage) {
  struct Case {
    const char* what;
    std::string reply;
    std::optional<ReceiverSerialPage> expected;
  };
  const Case cases[] = {
      {"C52B", "11 FF 83 B5 03 1E B6 92 A3 01 06 12", ReceiverSerialPage{"1EB692A3", 6}},
      {"C53A", "11 FF 83 B5 03 29 A2 9A 98 01 01 08", ReceiverSerialPage{"29A29A98", 1}},
      {"C547", "11 FF 83 B5 03 3C 96 BD 85 01 02 07 FF", ReceiverSerialPage{"3C96BD85", 2}},
      {"blank serial, no capacity", "11 FF 83 B5 03", ReceiverSerialPage{std::nullopt, std::nullopt}},
      {"C534 refuses", "10 FF 8F 83 B5 03", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseReceiverSerialPage(report(c.reply)), c.expected) << c.what;
}

// Only a short report with sub-ID 0x41 from devices 1 to 7 decodes. Byte 3 is taken whole, and the
// third field is the low nibble of byte 4. The first flag is bit 0x20 of byte 4, and the second
// flag is true when bit 0x40 is clear. The last field is bytes 5 and 6 read little-endian, so 10
// 20 gives 0x2010.
TEST(HIDPPUnifying, ConnectionNotices) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<ConnectionNotice> expected;
  };
  const Case cases[] = {
      {"K800, no link yet", "10 01 41 04 61 10 20", ConnectionNotice{1, 0x04, 1, true, false, 0x2010}},
      {"K800, link up", "10 01 41 04 A1 10 20", ConnectionNotice{1, 0x04, 1, true, true, 0x2010}},
      {"M525 on 2", "10 02 41 04 52 13 40", ConnectionNotice{2, 0x04, 2, false, false, 0x4013}},
      {"trackball", "10 01 41 04 38 6F 40", ConnectionNotice{1, 0x04, 8, true, true, 0x406F}},
      {"Lightspeed mouse, protocol a whole byte", "10 01 41 0C 32 86 40",
       ConnectionNotice{1, 0x0C, 2, true, true, 0x4086}},
      {"companion chip on 7", "10 07 41 11 12 5F 40", ConnectionNotice{7, 0x11, 2, false, true, 0x405F}},
      {"from the receiver", "10 FF 41 04 61 10 20", std::nullopt},
      {"device 8", "10 08 41 04 61 10 20", std::nullopt},
      {"long report", "11 01 41 04 61 10 20", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeConnectionNotice(report(c.bytes)), c.expected) << c.what;
  EXPECT_EQ(decodeConnectionNotice(report("10 01 41 04 61", true)), std::nullopt) << "cut short";
  // A disconnection notice yields its device number, but not when it comes from the receiver
  // itself (0xFF).
  EXPECT_EQ(decodeDisconnectionNotice(report("10 03 40 02")), 3);
  EXPECT_EQ(decodeDisconnectionNotice(report("10 FF 40 02")), std::nullopt);
}

// Only the receiver's own 0x4A notice decodes: byte 3 equal to 1 means open, and byte 4 is the
// reason. Reasons without a name read "reason 0x" plus two hex digits.
TEST(HIDPPUnifying, LockNotices) {
  EXPECT_EQ(decodeLockNotice(report("10 FF 4A 01 00 00 00")), (LockNotice{true, 0}));
  EXPECT_EQ(decodeLockNotice(report("10 FF 4A 00 00 00 00")), (LockNotice{false, 0}));
  EXPECT_EQ(decodeLockNotice(report("10 FF 4A 00 01 00 00")), (LockNotice{false, 1}));
  EXPECT_EQ(decodeLockNotice(report("10 FF 4A 00 03")), (LockNotice{false, 3}));
  EXPECT_EQ(decodeLockNotice(report("10 01 4A 01 00")), std::nullopt) << "only the receiver's own";
  EXPECT_EQ(lockReasonName(0x03), "the receiver is full (too many devices)");
  EXPECT_EQ(lockReasonName(0x07), "reason 0x07");
}

TEST(HIDPPUnifying, RequestsAndErrors) {
  // Open is 0x01, 0x01 and the timeout in seconds (60 gives 0x3C); a timeout of 0 is sent as 1.
  // Unpair is 0x03, the device and 0.
  EXPECT_EQ(openLockParams(60), (std::array<uint8_t, 3>{0x01, 0x01, 0x3C}));
  EXPECT_EQ(openLockParams(0), (std::array<uint8_t, 3>{0x01, 0x01, 0x01})) << "0 has no known meaning";
  EXPECT_EQ(closeLockParams()[0], 0x02);
  EXPECT_EQ(unpairParams(3), (std::array<uint8_t, 3>{0x03, 0x03, 0x00}));
  // Read-modify-write: what was set stays set.
  EXPECT_EQ(wirelessNotificationFlags(report("10 FF 81 00 10 08 00")), (std::array<uint8_t, 3>{0x10, 0x09, 0x00}));
  // An error reply or no reply still yields the flags with only 0x01 set in the second byte. For a
  // normal reply, the reported bits are kept and 0x01 is added, so 0x08 becomes 0x09.
  EXPECT_EQ(wirelessNotificationFlags(report("10 FF 8F 81 00 03")), (std::array<uint8_t, 3>{0x00, 0x01, 0x00}));
  EXPECT_EQ(wirelessNotificationFlags({}), (std::array<uint8_t, 3>{0x00, 0x01, 0x00}));

  // The code is byte 5 of a 0x8F error report; a normal reply gives nullopt. Codes without a name
  // read "error 0x" plus two hex digits.
  EXPECT_EQ(registerErrorCode(report("10 FF 8F 80 B2 03 00")), 3);
  EXPECT_EQ(registerErrorCode(report("10 FF 80 B2 00 00 00")), std::nullopt);
  // The table the traces agree on, not the capture decoder shifted by one.
  EXPECT_EQ(registerErrorName(0x01), "invalid sub-ID");
  EXPECT_EQ(registerErrorName(0x03), "invalid value");
  EXPECT_EQ(registerErrorName(0x09), "resource error");
  EXPECT_EQ(registerErrorName(0x0D), "error 0x0D");
}

}  // namespace
}  // namespace pelmarik

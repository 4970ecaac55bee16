// Request/reply matching of the client over a scripted device: what ends a wait, what
// does not, and what a late or foreign report can never be taken for.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include "HIDPlusPlus/LogitechHIDClientTestAccess.h"
#include "HIDPlusPlus/ScriptedHidTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace pelmarik {
namespace {

using testing::Bytes;
using testing::ScriptedHidTransport;
using Access = LogitechHIDClientTestAccess;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The reply a device gives to a feature request: the request's header and a payload.
Bytes replyTo(const Bytes& request, const Bytes& payload = {}, size_t length = 20) {
  // Copies the four header bytes, then as much payload as fits after them, and zero-fills the
  // rest. With the default length of 20, a payload of {0x07, 0x42} lands in bytes 4 and 5. The
  // request must have at least 4 bytes.
  Bytes reply(length, 0);
  std::copy_n(request.begin(), 4, reply.begin());
  std::copy_n(payload.begin(), std::min(payload.size(), length - 4), reply.begin() + 4);
  return reply;
}

// An error reply to `request` as a device gives it: bytes 2 and 3 of the request echoed.
Bytes errorReply(const Bytes& request, uint8_t marker, uint8_t code = 0x05) {
  // Builds a 20-byte long error in the layout the matcher reads: report 0x11, the request's device
  // index, the marker, the request's bytes 2 and 3, then the code. For the request {0x11, 0x03,
  // 0x09, 0x2A} with marker 0xFF, it gives {0x11, 0x03, 0xFF, 0x09, 0x2A, 0x05, 0, ...}.
  Bytes reply{0x11, request[1], marker, request[2], request[3], code};
  reply.resize(20, 0);
  return reply;
}

// Each openWith makes a new client and opens it directly through the test access, so a test can
// run several responders in turn. opens counts how many transports the opener has built.
class LogitechHIDClientTransportTest : public ::testing::Test {
 protected:
  // Replies to every request of function `fn` (0..15) with payload {fn, 0x42} unless the
  // test installs its own responder.
  void openWith(ScriptedHidTransport::Responder responder, int productID = 0xC548) {
    // The responder is copied into the opener, so a reopen after unplug or close replays the same
    // script.
    client = std::make_shared<LogitechHIDClient>([this, responder, productID] {
      auto transport = std::make_unique<ScriptedHidTransport>(responder, productID);
      device = transport.get();
      ++opens;
      return transport;
    });
    // ASSERT inside a helper only leaves the helper; the calling test goes on after a failed open.
    ASSERT_TRUE(Access::open(*client));
  }

  std::shared_ptr<LogitechHIDClient> client;
  ScriptedHidTransport* device = nullptr;  // owned by the client while open
  std::atomic<int> opens{0};
};

// A feature request must go out as the long packet HIDPP::buildLongPacket builds, and the device's
// reply must come back unchanged.
TEST_F(LogitechHIDClientTransportTest, FeatureReplyMatchesItsRequest) {
  openWith([](const Bytes& request, ScriptedHidTransport& d) { d.inject(replyTo(request, {0x07, 0x42})); });

  const auto reply = Access::feature(*client, 2, 0x0B, 1, {0x00});
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, replyTo(device->sent().back(), {0x07, 0x42}));
  const auto packet = HIDPP::buildLongPacket(2, 0x0B, 1, Bytes{0x00});
  EXPECT_EQ(device->sent().back(), Bytes(packet.begin(), packet.end()));
}

TEST_F(LogitechHIDClientTransportTest, FeatureIndexQuery) {
  struct Case {
    const char* name;
    Bytes reply;  // empty = answer with the request header and byte 4 = 7
    std::optional<uint8_t> expected;
  };
  // The hand-written replies copy the header the client sends for this query on slot 1, so they
  // match only while that header stays the same. Byte 4 carries the result, so a four-byte reply
  // gives none.
  const Case cases[] = {
      {"index", {}, 7},
      {"not present", {0x11, 0x01, 0x00, 0x0A, 0x00}, 0},
      {"error reply", errorReply({0x11, 0x01, 0x00, 0x0A}, 0xFF), std::nullopt},
      {"reply of four bytes", {0x11, 0x01, 0x00, 0x0A}, std::nullopt},
  };
  for (const auto& c : cases) {
    // c is captured by reference; the table outlives every client the loop makes.
    openWith([&c](const Bytes& request, ScriptedHidTransport& d) {
      d.inject(c.reply.empty() ? replyTo(request, {0x07}) : c.reply);
    });
    EXPECT_EQ(Access::featureIndex(*client, 1, HIDPP::featAdjustableDPI), c.expected) << c.name;
    // Whatever the reply, the query must carry the feature ID in bytes 4 and 5.
    EXPECT_EQ(device->sent().back()[4], 0x22) << c.name;
    EXPECT_EQ(device->sent().back()[5], 0x01) << c.name;
  }
}

TEST_F(LogitechHIDClientTransportTest, OtherFunctionByteDoesNotEndTheWait) {
  // Every request first gets a reply one function higher with the same software ID; only function
  // 1 also gets its true reply, 40 ms later.
  openWith([](const Bytes& request, ScriptedHidTransport& d) {
    Bytes other = replyTo(request, {0x99});
    // Adding 0x10 raises the high nibble, which is the function, and keeps the low nibble, which
    // is the software ID: 0x1A becomes 0x2A.
    other[3] = static_cast<uint8_t>(other[3] + 0x10);  // next function, same software ID
    d.inject(other);
    if (request[3] >> 4 == 1) d.inject(replyTo(request, {0x01}), 40ms);
  });

  const auto reply = Access::feature(*client, 1, 0x05, 1, {});
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)[4], 0x01);

  // Only the wrong one arrives: the wait runs out.
  EXPECT_EQ(Access::feature(*client, 1, 0x05, 2, {}, 100ms), std::nullopt);
}

TEST_F(LogitechHIDClientTransportTest, OnlyAnErrorEchoingTheRequestEndsTheWait) {
  // The request: slot 3, feature index 9, function 2 (byte 3 = 0x2A). Other programs on
  // the same link get errors for their own requests, which must not fail ours.
  struct Case {
    const char* name;
    Bytes reply;
    bool endsWait;
  };
  // Byte 3 is 0x2A: function 2 in the high nibble and software ID 0xA in the low one. The "another
  // software ID" case (0x21) and the "another function" case (0x1A) each change only one of these.
  const Bytes request{0x11, 0x03, 0x09, 0x2A};
  const Case cases[] = {
      {"HID++ 2.0 error", errorReply(request, 0xFF), true},
      {"HID++ 1.0 error", errorReply(request, 0x8F), true},
      {"short error report", {0x10, 0x03, 0x8F, 0x09, 0x2A, 0x09, 0x00}, true},
      {"error for another device", errorReply({0x11, 0x04, 0x09, 0x2A}, 0xFF), false},
      {"error for another software ID", errorReply({0x11, 0x03, 0x09, 0x21}, 0xFF), false},
      {"error for another function", errorReply({0x11, 0x03, 0x09, 0x1A}, 0xFF), false},
      {"error for another feature", errorReply({0x11, 0x03, 0x0A, 0x2A}, 0x8F), false},
      {"error that echoes nothing", {0x10, 0x03, 0x8F, 0x77, 0x00, 0x00, 0x00}, false},
  };
  // Each case gets its own client. A matching error gets 5 s and must return well under 2 s, which
  // shows the error ended the wait; the others get 150 ms so the expected timeout stays short.
  for (const auto& c : cases) {
    openWith([&c](const Bytes&, ScriptedHidTransport& d) { d.inject(c.reply); });
    const auto start = Clock::now();
    const auto reply = Access::feature(*client, 3, 0x09, 2, {}, c.endsWait ? 5s : 150ms);
    if (c.endsWait) {
      ASSERT_TRUE(reply) << c.name;
      // A matching error is handed back as the reply itself, not as no reply, so callers see its
      // marker and code.
      EXPECT_EQ(*reply, c.reply) << c.name;
      EXPECT_LT(Clock::now() - start, 2s) << c.name;
    } else {
      EXPECT_EQ(reply, std::nullopt) << c.name;
    }
  }
}

TEST_F(LogitechHIDClientTransportTest, LateReplyIsNotTakenByTheNextRequest) {
  // Function 1 is answered after 80 ms, function 3 at once, function 2 never.
  openWith([](const Bytes& request, ScriptedHidTransport& d) {
    const int function = request[3] >> 4;
    if (function == 1) d.inject(replyTo(request, {0x11}), 80ms);
    if (function == 3) d.inject(replyTo(request, {0x33}));
  });

  // The first wait times out at 30 ms. The function 1 reply then lands at about 80 ms, inside the
  // 200 ms wait for function 2, which must ignore it and time out. Function 3 then gets its own
  // immediate answer.
  const auto start = Clock::now();
  EXPECT_EQ(Access::feature(*client, 1, 0x04, 1, {}, 30ms), std::nullopt);
  EXPECT_GE(Clock::now() - start, 30ms);
  // The late reply arrives during this wait and must not end it.
  EXPECT_EQ(Access::feature(*client, 1, 0x04, 2, {}, 200ms), std::nullopt);
  const auto third = Access::feature(*client, 1, 0x04, 3, {});
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)[4], 0x33);
}

TEST_F(LogitechHIDClientTransportTest, RegisterReplyIsTestedOnlyByTheRegisterMatcher) {
  // A long report answers a short request here, so the register matcher must accept either length.
  // It arrives 30 ms after six reports that must all be passed over.
  const Bytes answer = [] {
    Bytes b{0x11, 0xFF, 0x83, 0xB5, 0x02, 0x04, 0x02, 0x00, 0x23};
    b.resize(20, 0);
    return b;
  }();
  openWith([&answer](const Bytes&, ScriptedHidTransport& d) {
    d.inject({0x11, 0x01, 0x00, 0x0A, 0x05, 0x00, 0x00});  // a feature reply
    d.inject({0x10, 0x01, 0x8F, 0x83, 0xB5, 0x00, 0x00});  // error from a slot
    d.inject({0x10, 0xFF, 0x83, 0xB6, 0x00, 0x00, 0x00});  // another register
    d.inject({0x10, 0xFF, 0x81, 0xB5, 0x00, 0x00, 0x00});  // another sub-ID
    d.inject({0x20, 0xFF, 0x83, 0xB5, 0x00, 0x00, 0x00});  // not a HID++ report
    d.inject({0x10, 0xFF, 0x83});                          // too short
    d.inject(answer, 30ms);
  });
  EXPECT_EQ(Access::reg(*client, 0x10, 0x83, HIDPP::regReceiverInfo, {0x02}), answer);

  // A short error that echoes the sub-ID and the register ends the wait and comes back as the
  // reply, with the error marker in byte 2.
  openWith([](const Bytes&, ScriptedHidTransport& d) { d.inject({0x10, 0xFF, 0x8F, 0x83, 0xB5, 0x03, 0x00}); });
  const auto error = Access::reg(*client, 0x10, 0x83, HIDPP::regReceiverInfo, {0x02}, 5s);
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)[2], 0x8F);
}

TEST_F(LogitechHIDClientTransportTest, RegisterRequestLayout) {
  // No responder, so nothing answers. The 1 ms timeouts only keep the calls short; only the bytes
  // sent are checked.
  openWith({});
  Access::reg(*client, 0x10, 0x80, HIDPP::regEnableNotifications, {1, 2, 3, 4, 5}, 1ms);
  // A short request is 7 bytes: report ID, 0xFF, sub-ID, register and the first three parameters,
  // so parameters 4 and 5 are dropped.
  EXPECT_EQ(device->sent().back(), (Bytes{0x10, 0xFF, 0x80, 0x00, 1, 2, 3}));

  // Seventeen parameters go into a long request: 4 header bytes plus 16 parameters make 20, so the
  // last parameter is dropped.
  Bytes seventeen(17, 0xAB);
  Access::reg(*client, 0x11, 0x82, HIDPP::regBoltPairing, seventeen, 1ms);
  Bytes expected{0x11, 0xFF, 0x82, 0xC1};
  expected.resize(20, 0xAB);
  EXPECT_EQ(device->sent().back(), expected);
}

TEST_F(LogitechHIDClientTransportTest, SendFailureReturnsAtOnce) {
  // Every send fails, so neither request may wait out its 5 s; together they must return nothing
  // within 2 s.
  openWith([](const Bytes& request, ScriptedHidTransport& d) { d.inject(replyTo(request)); });
  device->setFailSends(true);
  const auto start = Clock::now();
  EXPECT_EQ(Access::feature(*client, 1, 0, 0, {0x00, 0x01}, 5s), std::nullopt);
  EXPECT_EQ(Access::reg(*client, 0x10, 0x83, 0xB5, {}, 5s), std::nullopt);
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST_F(LogitechHIDClientTransportTest, OpenFailureSnapshot) {
  // Both an empty opener and one that yields no transport must give the same not-connected
  // snapshot and keep it as currentInfo. Writes and raw requests must then fail without waiting.
  for (const bool withOpener : {false, true}) {
    LogitechHIDClient lonely(withOpener ? HidTransportOpener([] { return nullptr; }) : HidTransportOpener());
    const MouseHardwareInfo info = lonely.connectAndProbe();
    EXPECT_FALSE(info.connected);
    EXPECT_EQ(info.receiverName, "Not found (check access to the receiver's hidraw node)");
    EXPECT_EQ(info.reportRateNote,
              "Allow access to /dev/hidraw* (install the packaged udev rule) to talk to Logi Bolt HID++");
    EXPECT_EQ(lonely.currentInfo(), info);
    EXPECT_FALSE(lonely.setDPI(1600));
    EXPECT_EQ(Access::feature(lonely, 1, 0, 0, {}), std::nullopt) << "no device: no wait";
  }
}

TEST_F(LogitechHIDClientTransportTest, ProbeNamesTheReceiverAndKeepsItOpen) {
  // A device that refuses everything at once: the probe opens, finds no mouse, and a
  // later probe reuses the open interface.
  const auto refuseAll = [](const Bytes& request, ScriptedHidTransport& d) {
    // Register requests (device index 0xFF, sub-ID from 0x80 up) get a short 0x8F error echoing
    // the sub-ID and register; every other request gets an error with marker 0xFF.
    d.inject(request[1] == 0xFF && request[2] >= 0x80 ? Bytes{0x10, 0xFF, 0x8F, request[2], request[3], 0x02, 0x00}
                                                      : errorReply(request, 0xFF));
  };
  for (const int productID : {0xC52B, 0xC548}) {
    client = std::make_shared<LogitechHIDClient>([this, refuseAll, productID] {
      auto transport = std::make_unique<ScriptedHidTransport>(refuseAll, productID);
      device = transport.get();
      ++opens;
      return transport;
    });
    // Reset after the client is built; the opener has not run yet, so the probe's own open is the
    // first one counted.
    opens = 0;
    // Even with every request refused, the probe must fill in the receiver's name and IDs, and the
    // Bolt flag must follow the product ID.
    const MouseHardwareInfo info = client->connectAndProbe();
    EXPECT_FALSE(info.connected);
    EXPECT_EQ(info.receiverName, "USB Receiver");
    EXPECT_EQ(info.vendorID, 0x046D);
    EXPECT_EQ(info.productID, productID);
    EXPECT_EQ(info.isBoltReceiver, productID == 0xC548);

    // A later refresh must reuse the interface the probe opened rather than open another one.
    client->refreshTelemetry();
    EXPECT_EQ(opens, 1) << "an open interface is kept across probes";
  }
}

TEST_F(LogitechHIDClientTransportTest, UnpluggedReceiverIsOpenedAgainByTheNextProbe) {
  openWith([](const Bytes& request, ScriptedHidTransport& d) { d.inject(replyTo(request, {0x05})); });
  // After unplug the query fails. The next probe must open a new transport, whose copied responder
  // answers with index 5 again.
  device->unplug();
  EXPECT_EQ(Access::featureIndex(*client, 1, 0x0005), std::nullopt);
  client->connectAndProbe();
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(Access::featureIndex(*client, 1, 0x0005), 5);
}

TEST_F(LogitechHIDClientTransportTest, CloseTwiceThenReopen) {
  openWith([](const Bytes& request, ScriptedHidTransport& d) { d.inject(replyTo(request, {0x05})); });
  // A second close must be harmless. Queries then fail without a device until a probe reopens it.
  client->close();
  client->close();
  EXPECT_FALSE(Access::isOpen(*client));
  EXPECT_EQ(Access::featureIndex(*client, 1, 0x0005), std::nullopt);
  client->connectAndProbe();
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(Access::featureIndex(*client, 1, 0x0005), 5);
}

TEST_F(LogitechHIDClientTransportTest, ConcurrentCallersEachGetTheirOwnReply) {
  // Replies carry the request's parameter back; unrelated events interleave.
  openWith([](const Bytes& request, ScriptedHidTransport& d) {
    d.inject({0x10, 0x02, 0x07, 0x00, 0x01, 0x02, 0x03});
    d.inject(replyTo(request, {request[4]}));
  });
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  // Four threads, each with its own function (0 to 3), send 100 requests apiece. A missing or
  // mismatched reply counts as wrong, and each thread reads currentInfo at the end alongside the
  // others.
  for (uint8_t caller = 0; caller < 4; ++caller) {
    callers.emplace_back([&, caller] {
      for (int i = 0; i < 100; ++i) {
        const uint8_t tag = static_cast<uint8_t>(caller * 100 + i % 100);
        const auto reply = Access::feature(*client, 1, 0x06, caller, {tag}, 2s);
        if (!reply || (*reply)[4] != tag) ++wrong;
      }
      client->currentInfo();
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace pelmarik

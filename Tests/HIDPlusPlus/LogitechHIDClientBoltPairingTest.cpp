// Bolt discovery and pairing in the client over a scripted receiver: the register bytes
// of the three operations, the pairing state after each receiver notification, and how
// every change reaches the callbacks.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include "HIDPlusPlus/BoltPairingTestSupport.h"
#include "HIDPlusPlus/LogitechHIDClientTestAccess.h"
#include "HIDPlusPlus/ScriptedHidTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace pelmarik {
namespace {

using testing::addressRecord;
using testing::Bytes;
using testing::kKeyboardAddress;
using testing::kMouseAddress;
using testing::nameRecord;
using testing::PairingRecorder;
using testing::report;
using testing::ScriptedHidTransport;
using Access = LogitechHIDClientTestAccess;
using Phase = BoltPairingState::Phase;
using namespace std::chrono_literals;

// This is the status text expected for a 30-second scan. The number in parentheses follows the
// clamped length, as the 60s text after the clamp test shows.
const std::string kScanning30 = "Scanning for Bolt devices (30s) \u2014 hold Easy-Switch button 3s on device\u2026";

// A Bolt receiver (or another one) whose register writes are answered as the test says.
class BoltPairingTest : public ::testing::Test {
 protected:
  // Sets how the scripted receiver replies to a register write: with a success echo, with an error
  // report, or not at all.
  enum class Answer { accept, reject, silent };

  // Every test starts on product ID 0xC548; OnlyABoltReceiverPairs reopens the client with another
  // ID.
  void SetUp() override { open(0xC548); }

  // `device` is filled in from inside the factory, so it points at whichever transport the client
  // created last. The client owns that transport, and each call to open replaces both the client
  // and the pointer.
  void open(int productID) {
    client = std::make_shared<LogitechHIDClient>(
        [this, productID] {
          auto transport = std::make_unique<ScriptedHidTransport>(
              [this](const Bytes& request, ScriptedHidTransport& d) { answer(request, d); }, productID);
          device = transport.get();
          return transport;
        },
        "", recorder.callbacks());  // no trace file
    ASSERT_TRUE(Access::open(*client));
  }

  // Only requests sent to index 0xFF get a reply. Byte 3 picks the rule: 0xC0 follows
  // discoveryAnswer, 0xC1 follows pairAnswer, and any other register is accepted. A silent answer
  // injects nothing, which leaves the client to wait out its timeout.
  void answer(const Bytes& request, ScriptedHidTransport& d) {
    if (request[1] != 0xFF) return;
    const Answer a = request[3] == 0xC0   ? discoveryAnswer.load()
                     : request[3] == 0xC1 ? pairAnswer.load()
                                          : Answer::accept;
    if (a == Answer::silent) return;
    if (a == Answer::reject) {
      // Worked example: a rejected "10 FF 80 C0 …" is answered with "10 FF 8F 80 C0 03", echoing
      // its sub-ID and register.
      d.inject(report("10 FF 8F " + hexByte(request[2]) + " " + hexByte(request[3]) + " 03"));
      return;
    }
    Bytes reply = report("10");
    // Success copies the request's first four bytes (report ID, index, sub-ID, register) over the
    // start of the reply buffer.
    std::copy_n(request.begin(), 4, reply.begin());
    d.inject(reply);
  }
  static std::string hexByte(uint8_t b) {
    static const char* digits = "0123456789ABCDEF";
    // Worked example: 0xC0 takes digits[12] = 'C' for the high nibble and digits[0] = '0' for the
    // low one, giving "C0".
    return {digits[b >> 4], digits[b & 0x0F]};
  }

  // The register writes sent so far.
  std::vector<Bytes> writes() const { return device->sent(); }
  // `before` must not exceed the current count. Tests read it just before the call they check, so
  // the result is exactly that call's writes.
  std::vector<Bytes> writesSince(size_t before) const {
    const std::vector<Bytes> all = writes();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }

  // A scan that found the mouse (key 1) and the keyboard (key 2).
  void discoverBoth() {
    ASSERT_TRUE(client->startBoltDiscovery(30));
    feed(addressRecord(1, 0x02, kMouseAddress, 0x00));
    feed(nameRecord(1, "MX Anywhere 3"));
    feed(addressRecord(2, 0x01, kKeyboardAddress, 0x01));
    feed(nameRecord(2, "MX Keys Mini"));
  }
  // What the input thread does with a report.
  void feed(const Bytes& r) { client->handleIncomingReport(r); }

  std::shared_ptr<LogitechHIDClient> client;
  ScriptedHidTransport* device = nullptr;
  PairingRecorder recorder;
  // These are atomics because answer() runs on the transport's thread while the tests change them.
  std::atomic<Answer> discoveryAnswer{Answer::accept};
  std::atomic<Answer> pairAnswer{Answer::accept};
};

TEST_F(BoltPairingTest, DiscoveryWritesAndClampsTheScanLength) {
  struct Case {
    uint8_t asked;
    uint8_t sent;
  };
  // Each case is {asked, sent}. Worked cases: 0 becomes 5 and 200 becomes 60, while 5, 30 and 60
  // pass through unchanged.
  for (const Case c : {Case{0, 5}, Case{5, 5}, Case{30, 30}, Case{60, 60}, Case{200, 60}}) {
    const size_t before = writes().size();
    ASSERT_TRUE(client->startBoltDiscovery(c.asked));
    const std::vector<Bytes> sent = writesSince(before);
    // Every start sends the same first write and then the C0 write. The C0 write is rebuilt below
    // with the clamped length in byte 4.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], report("10 FF 80 00 00 09 00"));
    Bytes start = report("10 FF 80 C0 00 01 00");
    start[4] = c.sent;
    EXPECT_EQ(sent[1], start) << int(c.asked);
  }
  const BoltPairingState state = client->currentBoltPairingState();
  EXPECT_EQ(state.phase, Phase::discovering);
  // The state reflects the last call, 200 clamped to 60, until a new start replaces the message.
  EXPECT_EQ(state.message, "Scanning for Bolt devices (60s) \u2014 hold Easy-Switch button 3s on device\u2026");
  ASSERT_TRUE(client->startBoltDiscovery(30));
  EXPECT_EQ(client->currentBoltPairingState().message, kScanning30);
}

TEST_F(BoltPairingTest, PairWritesTheAddressAuthenticationAndPasskeyClass) {
  discoverBoth();
  struct Case {
    std::string address;  // as the user types it
    std::string pairWrite;
    std::string name;
    bool keyboard;
  };
  // The lowercase address is accepted, and its bytes appear in the order typed. The last two bytes
  // of the write differ between the mouse case and the keyboard case.
  const Case cases[] = {
      {"c71d429a6e03", "11 FF 82 C1 01 00 C7 1D 42 9A 6E 03 00 0A", "MX Anywhere 3", false},
      {"D41A6C832FE1", "11 FF 82 C1 01 00 D4 1A 6C 83 2F E1 01 14", "MX Keys Mini", true},
  };
  for (const Case& c : cases) {
    const size_t before = writes().size();
    ASSERT_TRUE(client->pairBoltDevice(c.address)) << c.address;
    const std::vector<Bytes> sent = writesSince(before);
    // Before the pair write, pairing sends the same first write and then the "C0 00 02" write that
    // cancel also sends first.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], report("10 FF 80 00 00 09 00"));
    EXPECT_EQ(sent[1], report("10 FF 80 C0 00 02 00"));
    EXPECT_EQ(sent[2], report(c.pairWrite));

    const BoltPairingState state = client->currentBoltPairingState();
    EXPECT_EQ(state.phase, Phase::pairing);
    // The target's name comes from the name record that the scan received for that address.
    EXPECT_EQ(state.message, "Opening encrypted Bolt pairing with " + c.name + "\u2026");
    EXPECT_EQ(state.targetDeviceName, c.name);
    EXPECT_EQ(state.isKeyboardPasskey, c.keyboard);
    EXPECT_EQ(state.discoveredDevices.size(), 2u) << "the scan's list survives the pairing";
  }
}

TEST_F(BoltPairingTest, CancelStopsBothAndResets) {
  discoverBoth();
  ASSERT_TRUE(client->pairBoltDevice("C71D429A6E03"));
  const size_t before = writes().size();
  // Cancel sends two writes, and the state equals a default BoltPairingState except for the
  // message. So the phase resets and the discovered list is emptied.
  ASSERT_TRUE(client->cancelBoltDiscoveryAndPairing());
  const std::vector<Bytes> sent = writesSince(before);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], report("10 FF 80 C0 00 02 00"));
  EXPECT_EQ(sent[1], report("11 FF 82 C1 02"));
  BoltPairingState cancelled;
  cancelled.message = "Cancelled";
  EXPECT_EQ(client->currentBoltPairingState(), cancelled);

  // The fragments went too: a name record for an old key finds nothing.
  feed(nameRecord(1, "MX Anywhere 3"));
  EXPECT_TRUE(client->currentBoltPairingState().discoveredDevices.empty());
}

TEST_F(BoltPairingTest, RefusedOrUnansweredWritesFail) {
  discoveryAnswer = Answer::reject;
  // A rejected discovery write returns false and leaves the phase at failed with a
  // receiver-rejected message.
  EXPECT_FALSE(client->startBoltDiscovery(30));
  EXPECT_EQ(client->currentBoltPairingState().phase, Phase::failed);
  EXPECT_EQ(client->currentBoltPairingState().message, "Receiver rejected discovery command");

  discoveryAnswer = Answer::accept;
  discoverBoth();
  ASSERT_TRUE(client->pairBoltDevice("C71D429A6E03"));
  BoltPairingState before = client->currentBoltPairingState();

  pairAnswer = Answer::silent;  // 0.4 s without a reply
  // An unanswered pairing write also fails. The message still names the device taken from the
  // scan.
  EXPECT_FALSE(client->pairBoltDevice("D41A6C832FE1"));
  before.phase = Phase::failed;
  before.message = "Receiver rejected pairing request for MX Keys Mini";
  EXPECT_EQ(client->currentBoltPairingState(), before) << "everything else stays";

  pairAnswer = Answer::reject;
  // A rejected pairing write produces the same form of message, naming the device that was asked
  // for.
  EXPECT_FALSE(client->pairBoltDevice("C71D429A6E03"));
  EXPECT_EQ(client->currentBoltPairingState().message, "Receiver rejected pairing request for MX Anywhere 3");
}

TEST_F(BoltPairingTest, AddressesOutsideTheScanChangeNothing) {
  discoverBoth();
  const BoltPairingState before = client->currentBoltPairingState();
  const size_t sent = writes().size();
  // An address must match a scanned one as plain hex. A colon-separated form, an unscanned
  // address, an empty string and a short string are all refused, with no write and no state
  // change.
  for (const char* address : {"C7:1D:42:9A:6E:03", "C71D429A6E04", "", "C71D429A6E"}) {
    EXPECT_FALSE(client->pairBoltDevice(address)) << address;
  }
  EXPECT_EQ(writes().size(), sent);
  EXPECT_EQ(client->currentBoltPairingState(), before);
}

TEST_F(BoltPairingTest, OnlyABoltReceiverPairs) {
  // On another product ID every operation refuses without writing, and the pairing state stays at
  // its default.
  open(0xC52B);
  EXPECT_FALSE(client->startBoltDiscovery(30));
  EXPECT_FALSE(client->pairBoltDevice("C71D429A6E03"));
  EXPECT_FALSE(client->cancelBoltDiscoveryAndPairing());
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(client->currentBoltPairingState(), BoltPairingState{});

  // A default-constructed client that was never opened refuses too.
  LogitechHIDClient nothing;  // no receiver at all
  EXPECT_FALSE(nothing.startBoltDiscovery(30));
  EXPECT_FALSE(nothing.cancelBoltDiscoveryAndPairing());
}

// ---- Publication ---------------------------------------------------------------------

TEST_F(BoltPairingTest, PublishedInOrderOnTheNotifyQueueWithTheReconnectAfterSuccess) {
  discoverBoth();
  ASSERT_TRUE(client->pairBoltDevice("C71D429A6E03"));
  // Through the transport's own thread, as the receiver sends them.
  for (const char* r : {"11 FF 54 00 00", "11 FF 4D 00 34 37 32 39 31 33", "10 FF 4E 01", "10 FF 4E 04",
                        "11 FF 54 02 00 C7 1D 42 9A 6E 03 04"}) {
    device->inject(report(r));
  }
  // waitUntil collects entries until one is a reconnect, which has to come after the success.
  const auto entries = recorder.waitUntil([](const PairingRecorder::Entry& e) { return e.reconnect; });
  ASSERT_FALSE(entries.empty());
  EXPECT_TRUE(entries.back().reconnect);
  std::vector<Phase> phases;
  // Every entry before the last must be a pairing-state entry. A reconnect that arrived early
  // would fail here.
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    ASSERT_FALSE(entries[i].reconnect);
    phases.push_back(entries[i].state.phase);
  }
  // start, 2 names, pair, lock open, passkey, key, verify, success
  const std::vector<Phase> want{Phase::discovering,    Phase::discovering,    Phase::discovering,
                                Phase::pairing,        Phase::pairing,        Phase::waitingPasskey,
                                Phase::waitingPasskey, Phase::waitingPasskey, Phase::succeeded};
  EXPECT_EQ(phases, want);
  // The success snapshot, the one just before the reconnect, carries pairedSlot 4.
  EXPECT_EQ(entries[entries.size() - 2].state.pairedSlot, 4);
  // Every callback, state changes and reconnect alike, runs on a thread whose name ends in
  // "hidpp.notify". That is neither the test thread nor the transport thread.
  for (const auto& e : entries) EXPECT_TRUE(e.thread.ends_with("hidpp.notify")) << e.thread;
}

TEST_F(BoltPairingTest, TheLastPublishedSnapshotIsTheCurrentState) {
  // The worker's updates and the input thread's race; whatever wins, the callback must
  // end on the state the client holds.
  std::atomic<bool> stop{false};
  // The input thread floods the client with receiver reports while the loop below starts and
  // cancels scans, so both paths update the state at once.
  std::thread input([&] {
    while (!stop) client->handleIncomingReport(report("10 FF 53 00 00"));
  });
  for (int i = 0; i < 40; ++i) {
    // Scan lengths cycle through 5, 6 and 7; the return values are ignored, since only the final
    // published state matters here.
    client->startBoltDiscovery(static_cast<uint8_t>(5 + i % 3));
    client->cancelBoltDiscoveryAndPairing();
  }
  stop = true;
  input.join();
  const BoltPairingState current = client->currentBoltPairingState();
  // Many snapshots equal the final one (every cancel publishes the same state), so seeing
  // one proves nothing: a device-connection notice goes through the same queue as a marker,
  // and once it arrives everything published before it has been delivered.
  feed(report("10 01 41 04 00"));
  const auto entries = recorder.waitUntil([](const PairingRecorder::Entry& e) { return e.reconnect; });
  ASSERT_TRUE(!entries.empty() && entries.back().reconnect) << "the marker never arrived";
  // Once the marker has been delivered, the last recorded snapshot must equal the state the client
  // holds.
  EXPECT_EQ(recorder.last(), current);
}

}  // namespace
}  // namespace pelmarik

// handleIncomingReport over arbitrary input reports, as a receiver could send them, with
// a feature request, a register request or nothing armed.
//
// Input: byte 0 chooses what is armed (0 feature, 1 register, else nothing), bytes 1-3
// address the request, then reports as [length][bytes...]. The reports are delivered
// while the request waits (a zero wait, so the matching is deterministic and needs no
// thread), and any left over arrive afterwards, when nothing is armed. A mouse is bound at
// slot 1, so the notification stage decodes its events and posts them to the callbacks,
// which run on the client's notify queue. Receiver notifications drive the Bolt pairing
// state (the trace line is built, but no trace file is written).

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace pelmarik {

struct LogitechHIDClientTestAccess {
  // Opens the interface and binds a mouse at slot 1 whose battery, controls and wireless
  // status sit at feature indices 1, 2 and 3, so device events are decoded and delivered.
  static void openAndBind(LogitechHIDClient& client) {
    std::lock_guard io(client.ioLock);
    client.openVendorDevice();
    std::lock_guard table(client.eventTableLock);
    client.eventSlot = 1;
    client.eventIndexToFeature = {
        {1, HIDPP::featUnifiedBattery}, {2, HIDPP::featReprogControlsV4}, {3, HIDPP::featWirelessDeviceStatus}};
  }
  static void feature(LogitechHIDClient& client, uint8_t slot, uint8_t featureIndex, uint8_t function) {
    std::lock_guard io(client.ioLock);
    client.sendFeatureRequestLocked(slot, featureIndex, function, {}, LogitechHIDClient::Seconds(0));
  }
  static void reg(LogitechHIDClient& client, uint8_t reportID, uint8_t sub, uint8_t reg) {
    std::lock_guard io(client.ioLock);
    client.sendReceiverRegLocked(reportID, sub, reg, {}, LogitechHIDClient::Seconds(0));
  }
};

}  // namespace pelmarik

using namespace pelmarik;

namespace {

// Hands the queued reports to the client from inside the send, as if the device had
// answered at once.
class FuzzTransport : public HidTransport {
 public:
  std::vector<std::span<const uint8_t>> replies;

  bool sendOutputReport(std::span<const uint8_t>) override {
    for (auto report : replies) handler(report);
    replies.clear();
    return true;
  }
  void startListening(InputReportHandler onInputReport) override { handler = std::move(onInputReport); }
  void close() override {}
  int vendorID() const override { return 0x046D; }
  int productID() const override { return 0xC548; }
  std::string productName() const override { return "USB Receiver"; }

 private:
  InputReportHandler handler;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One client for the whole run: it keeps state between inputs, as a real one does.
  static FuzzTransport* transport = nullptr;
  static const auto client = [] {
    auto c = std::make_shared<LogitechHIDClient>(
        [] {
          auto t = std::make_unique<FuzzTransport>();
          transport = t.get();
          return t;
        },
        "");
    // Callbacks that use what they get, so the delivery path is exercised too.
    c->onBatteryUpdate = [](int64_t percent, const std::string& status) { (void)(percent + status.size()); };
    c->onDivertedButtonsChanged = [](const std::set<uint16_t>& held) { (void)held.size(); };
    c->onDivertedRawXY = [](int64_t dx, int64_t dy) { (void)(dx + dy); };
    c->onDeviceReconnect = [] {};
    c->onBoltPairingStateChanged = [](const BoltPairingState& state) {
      (void)(state.discoveredDevices.size() + state.mouseClickSequence.size());
    };
    LogitechHIDClientTestAccess::openAndBind(*c);
    return c;
  }();
  if (size < 4) return 0;

  std::vector<std::span<const uint8_t>> reports;
  for (size_t offset = 4; offset < size;) {
    const size_t length = std::min<size_t>(data[offset], size - offset - 1);
    reports.emplace_back(data + offset + 1, length);
    offset += 1 + length;
  }
  const size_t armed = reports.size() / 2;
  transport->replies.assign(reports.begin(), reports.begin() + armed);
  if (data[0] == 0) LogitechHIDClientTestAccess::feature(*client, data[1], data[2], data[3]);
  if (data[0] == 1) LogitechHIDClientTestAccess::reg(*client, data[1], data[2], data[3]);
  transport->replies.clear();
  for (size_t i = data[0] <= 1 ? armed : 0; i < reports.size(); ++i) client->handleIncomingReport(reports[i]);
  return 0;
}

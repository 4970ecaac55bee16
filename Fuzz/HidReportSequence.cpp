// Whole conversations with a device that answers whatever the input says: the client
// probes, refreshes, writes settings, diverts buttons and runs the Bolt inventory and
// pairing calls in an order the input picks, and every request it sends is answered
// from the input: first reports that arrive ahead of the answer (garbage, the answer in
// the other form, an error of the other protocol, an answer for another function or
// software ID), then a reply that echoes the request with a payload from the input, an
// error of the request's protocol, or nothing at all (the device is gone: the send
// fails, so no exchange waits out its timeout).
//
// Input: one stream that the operation picker and the transport read from in turn.
// Everything is delivered on the sending thread, so a run is deterministic.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace pelmarik;

namespace {

class InputStream {
 public:
  InputStream(const uint8_t* data, size_t size) : data(data), size(size) {}
  bool empty() const { return offset >= size; }
  uint8_t byte() { return offset < size ? data[offset++] : 0; }
  std::vector<uint8_t> bytes(size_t count) {
    std::vector<uint8_t> out(data + offset, data + std::min(size, offset + count));
    offset += out.size();
    out.resize(count, 0);
    return out;
  }

 private:
  const uint8_t* data;
  size_t size;
  size_t offset = 0;
};

class ScriptedTransport : public HidTransport {
 public:
  explicit ScriptedTransport(InputStream& input) : input(input) {}

  bool sendOutputReport(std::span<const uint8_t> request) override {
    if (input.empty() || request.size() < 4) {
      connected = false;
      return false;
    }
    // First what the input puts ahead of the answer, then an answer the client accepts
    // (so no exchange waits out its timeout), or nothing when the device leaves.
    const uint8_t extra = input.byte() % 4;
    for (uint8_t i = 0; i < extra; ++i) {
      switch (input.byte() % 4) {
        case 0:
          deliver(input.bytes(input.byte() % 24));
          break;
        case 1:  // the answer in the other report form
          deliver(echo(request, request[0] != 0x11));
          break;
        case 2:  // an error of the other protocol, echoing the request
          deliver(error(request, request[0] != 0x10 || request[2] < 0x80 || request[2] > 0x83));
          break;
        default:  // an answer for someone else: another function or software ID
          deliver(withByte3(echo(request, request[0] == 0x11),
                            static_cast<uint8_t>(request[3] ^ (1 + input.byte() % 255))));
          break;
      }
    }
    switch (input.byte() % 3) {
      case 0:
        deliver(echo(request, request[0] == 0x11));
        return true;
      case 1:
        deliver(error(request, request[0] == 0x10 && request[2] >= 0x80 && request[2] <= 0x83));
        return true;
      default:
        connected = false;
        return false;
    }
  }
  void startListening(InputReportHandler onInputReport) override { handler = std::move(onInputReport); }
  void close() override { connected = false; }
  bool isConnected() const override { return connected; }
  int vendorID() const override { return 0x046D; }
  int productID() const override { return 0xC548; }
  std::string productName() const override { return "USB Receiver"; }

 private:
  void deliver(const std::vector<uint8_t>& report) {
    if (handler) handler(report);
  }
  // Bytes 1-3 of the request, the rest from the input.
  std::vector<uint8_t> echo(std::span<const uint8_t> request, bool longForm) {
    std::vector<uint8_t> reply = input.bytes(longForm ? 20 : 7);
    reply[0] = longForm ? 0x11 : 0x10;
    std::copy(request.begin() + 1, request.begin() + 4, reply.begin() + 1);
    return reply;
  }
  std::vector<uint8_t> error(std::span<const uint8_t> request, bool registerForm) {
    if (registerForm) return {0x10, request[1], 0x8F, request[2], request[3], input.byte(), 0};
    std::vector<uint8_t> reply{0x11, request[1], 0xFF, request[2], request[3], input.byte()};
    reply.resize(20, 0);
    return reply;
  }
  static std::vector<uint8_t> withByte3(std::vector<uint8_t> report, uint8_t value) {
    report[3] = value;
    return report;
  }

  InputStream& input;
  InputReportHandler handler;
  bool connected = true;
};

void runOperation(LogitechHIDClient& client, uint8_t op, uint8_t arg) {
  MouseSettings settings;
  settings.topButtonAction = arg & 1 ? ButtonAction::gestures : ButtonAction::defaultAction;
  settings.backButtonAction = arg & 2 ? ButtonAction::dpiClutch : ButtonAction::defaultAction;
  switch (op % 12) {
    case 0:
      (void)client.connectAndProbe();
      break;
    case 1:
      (void)client.refreshTelemetry();
      break;
    case 2:
      (void)client.selectSlot(arg % 8);
      break;
    case 3:
      client.setDPI(200 + arg * 40);
      break;
    case 4:
      client.setWheelMode(arg & 1 ? WheelMode::ratchet : WheelMode::smartshift, arg, std::optional<int64_t>(arg % 101));
      break;
    case 5:
      client.setHiResScroll(arg & 1);
      break;
    case 6:
      client.applyButtonDiversions(settings);
      break;
    case 7:
      client.restoreAllControlDiversions();
      break;
    case 8:
      (void)client.refreshBoltPairedDevices();
      break;
    case 9:
      client.startBoltDiscovery(5 + arg % 56);
      break;
    case 10:
      client.pairBoltDevice(arg & 1 ? "D41A6C832FE1" : "c71d429a6e03");
      break;
    default:
      client.unpairBoltDevice(1 + arg % 6);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One client for the whole run (making one costs more than a whole conversation); each
  // input opens it afresh and closes it at the end.
  static InputStream* current = nullptr;
  static const auto client = [] {
    LogitechHIDClient::Callbacks callbacks;
    callbacks.onBatteryUpdate = [](std::optional<int64_t> percent, const std::string& status,
                                   const std::string& level) {
      (void)(percent.value_or(0) + status.size() + level.size());
    };
    callbacks.onDivertedButtonsChanged = [](const std::set<uint16_t>& held) { (void)held.size(); };
    callbacks.onDivertedRawXY = [](int64_t dx, int64_t dy) { (void)(dx + dy); };
    callbacks.onDeviceReconnect = [] {};
    callbacks.onBoltPairingStateChanged = [](const BoltPairingState& state) {
      (void)(state.discoveredDevices.size() + state.mouseClickSequence.size());
    };
    auto c = std::make_shared<LogitechHIDClient>(
        []() -> std::unique_ptr<HidTransport> {
          if (current == nullptr || current->empty()) return nullptr;
          return std::make_unique<ScriptedTransport>(*current);
        },
        "", std::move(callbacks));
    return c;
  }();
  InputStream input(data, size);
  current = &input;
  for (int operations = 0; !input.empty() && operations < 32; ++operations) {
    const uint8_t op = input.byte();
    runOperation(*client, op, input.byte());
  }
  client->close();
  current = nullptr;
  return 0;
}

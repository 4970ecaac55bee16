// The input thread's stages over arbitrary input reports, as a receiver could send them,
// through their public faces: the reply matcher, the device-event decoder for a mouse
// bound at slot 1, the Bolt pairing tracker, the delivery channel, and the client's own
// entry point that composes them.
//
// Input: byte 0 chooses what is armed (0 a feature request, 1 a register request, else
// nothing; 2 also asks the tracker to pair with the first device discovered so far), bytes
// 1-3 address the request, then reports as [length][bytes...].

#include "PelmarikCore/HIDPlusPlus/BoltPairingTracker.h"
#include "PelmarikCore/HIDPlusPlus/DeviceEvent.h"
#include "PelmarikCore/HIDPlusPlus/DeviceEventChannel.h"
#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"
#include "PelmarikCore/HIDPlusPlus/ReplyMatcher.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using namespace pelmarik;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Callbacks that use what they get, so the delivery path is exercised too.
DeviceEventCallbacks usingCallbacks() {
  DeviceEventCallbacks callbacks;
  callbacks.onBatteryUpdate = [](std::optional<int64_t> percent, const std::string& status, const std::string& level) {
    require((!percent || (*percent >= 0 && *percent <= 100)) && !status.empty());
    require(level.empty() || level == "full" || level == "good" || level == "low" || level == "critical");
  };
  callbacks.onDivertedButtonsChanged = [](const std::set<uint16_t>& held) {
    require(held.size() <= HIDPP::divertedButtonsMax && !held.contains(0));
  };
  callbacks.onDivertedRawXY = [](int64_t dx, int64_t dy) { require(dx != 0 || dy != 0); };
  callbacks.onDeviceReconnect = [] {};
  callbacks.onBoltPairingStateChanged = [](const BoltPairingState& state) {
    (void)(state.discoveredDevices.size() + state.mouseClickSequence.size());
  };
  return callbacks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Kept for the whole run: they keep state between inputs, as the client's do.
  static DeviceEventChannel channel(usingCallbacks());
  static BoltPairingTracker tracker;
  static const DeviceEventTable table{
      1, {{1, HIDPP::featUnifiedBattery}, {2, HIDPP::featReprogControlsV4}, {3, HIDPP::featWirelessDeviceStatus}}};
  // No device behind it: nothing is ever armed, every report reaches its notification stage.
  static LogitechHIDClient client({}, "", usingCallbacks());
  if (size < 4) return 0;

  ReplyMatcher matcher;
  if (data[0] == 0) matcher.armFeature(data[1], data[2], data[3]);
  if (data[0] == 1) matcher.armRegister(data[2], data[3]);
  if (data[0] == 2 && !tracker.state().discoveredDevices.empty()) {
    tracker.pairingRequested(tracker.state().discoveredDevices.front(), true);
  }

  for (size_t offset = 4; offset < size;) {
    const size_t length = std::min<size_t>(data[offset], size - offset - 1);
    const std::span<const uint8_t> report(data + offset + 1, length);
    offset += 1 + length;

    client.handleIncomingReport(report);
    if (report.size() < HIDPP::minimumReportLength || report.size() > LogitechHIDClient::maxReportLength) continue;
    if (matcher.match(report)) {
      require(!matcher.armed());
      continue;
    }
    if (report[1] == HIDPP::receiverDeviceIndex && report[2] < 0x80) {
      const BoltPairingTracker::Outcome outcome = tracker.apply(report);
      require(!outcome.reconnect || tracker.state().phase == BoltPairingState::Phase::succeeded);
      require(outcome.traceLine.empty() == (report.size() < 5));
      continue;
    }
    if (auto event = decodeDeviceEvent(report, table)) channel.post(std::move(*event));
  }
  return 0;
}

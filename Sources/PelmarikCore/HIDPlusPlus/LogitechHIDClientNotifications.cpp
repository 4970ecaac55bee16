// Reports that are not replies: receiver notifications go to the kind's pairing flow,
// devices' connection notifications to the link table, and the rest are decoded as device
// events and queued for the engine's callbacks.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

namespace pelmarik {

void LogitechHIDClient::handleNotificationReport(std::span<const uint8_t> report) {
  // Runs on the input thread: takes eventTableLock and the channel's lock only, each
  // briefly, and allocates nothing.
  std::optional<DeviceEvent> event;
  bool forReceiver = false;
  {
    MutexLock table(eventTableLock);
    forReceiver = isReceiverNotification(report, eventTable);
    if (!forReceiver) event = decodeDeviceEvent(report, eventTable);
  }
  if (forReceiver) {
    // Each takes boltLock, so not under eventTableLock.
    if (boltFlow) {
      handleBoltReceiverNotification(report);
    } else {
      handleReceiverLockNotification(report);
    }
    return;
  }
  handleLinkNotification(report);
  if (event) events.post(std::move(*event));
}

void LogitechHIDClient::postBoltPairingState(BoltPairingState state, bool reconnect) {
  DeviceEvent event(DeviceEvent::Kind::boltPairing, reconnect ? 1 : 0);
  event.pairing = std::move(state);
  events.post(std::move(event));
}

}  // namespace pelmarik

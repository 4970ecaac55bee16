// Reports that are not replies: receiver notifications go to the Bolt pairing flow, the
// rest are decoded as device events and queued for the engine's callbacks.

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
    handleBoltReceiverNotification(report);  // takes boltLock, so not under eventTableLock
    return;
  }
  if (event) events.post(std::move(*event));
}

void LogitechHIDClient::postBoltPairingState(BoltPairingState state, bool reconnect) {
  DeviceEvent event(DeviceEvent::Kind::boltPairing, reconnect ? 1 : 0);
  event.pairing = std::move(state);
  events.post(std::move(event));
}

}  // namespace pelmarik

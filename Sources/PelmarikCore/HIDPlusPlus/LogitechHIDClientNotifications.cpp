// Device events: decoded on the input thread after reply matching, delivered to the
// engine's callbacks in arrival order on the notify queue.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include "PelmarikCore/HIDPlusPlus/HIDPPDeviceRules.h"

#include <algorithm>

namespace pelmarik {

void LogitechHIDClient::handleNotificationReport(std::span<const uint8_t> report) {
  // Runs on the input thread: takes eventTableLock and the delivery channel's lock only,
  // each briefly, and allocates nothing.
  if (report[1] == HIDPP::receiverDeviceIndex && report[2] < 0x80) {
    handleBoltReceiverNotification(report);
    return;
  }

  if (report[0] == HIDPP::shortReportID && report[1] >= HIDPP::firstSlot && report[1] <= HIDPP::lastSlot &&
      report[2] == HIDPP::notifDeviceConnection && report.size() >= 5 &&
      (report[4] & HIDPP::connectionLinkNotEstablished) == 0) {
    uint8_t boundSlot = 0;
    {
      std::lock_guard table(eventTableLock);
      boundSlot = eventSlot;
    }
    // A bound mouse announces its return through 0x1D4B instead.
    if (boundSlot == 0) {
      postDeviceEvent(DeviceEvent(DeviceEvent::Kind::reconnect));
      return;
    }
  }

  if ((report[3] & 0x0F) != 0) return;  // a reply nobody waits for any more
  if (report[2] == HIDPP::errorReplyHIDPP10 || report[2] == HIDPP::errorReplyHIDPP20) return;

  uint16_t featureID = 0;
  {
    std::lock_guard table(eventTableLock);
    if (report[1] != eventSlot) return;
    const auto known = eventIndexToFeature.find(report[2]);
    if (known == eventIndexToFeature.end()) return;
    featureID = known->second;
  }

  const uint8_t event = report[3] >> 4;
  const std::span<const uint8_t> params = report.subspan(4);
  switch (featureID) {
    case HIDPP::featUnifiedBattery:
      if (event == HIDPP::evUnifiedBatteryChange && params.size() >= 3) {
        postDeviceEvent(DeviceEvent(DeviceEvent::Kind::battery, std::min<int64_t>(params[0], 100), 0,
                                    HIDPP::unifiedBatteryStatusName(params[2])));
      }
      return;
    case HIDPP::featReprogControlsV4:
      if (event == HIDPP::evReprogDivertedButtons) {
        // The same words parseDivertedButtons reads, kept in a fixed array until delivery.
        DeviceEvent held = DeviceEvent(DeviceEvent::Kind::buttons);
        for (size_t offset = 0; offset < 8 && offset + 1 < params.size(); offset += 2) {
          const auto cid = static_cast<uint16_t>((params[offset] << 8) | params[offset + 1]);
          if (cid == 0) break;
          held.cids[held.cidCount++] = cid;
        }
        postDeviceEvent(std::move(held));
      } else if (event == HIDPP::evReprogDivertedRawXY) {
        const HIDPP::RawXY motion = HIDPP::parseDivertedRawXY(params);
        if (motion.dx == 0 && motion.dy == 0) return;
        postDeviceEvent(DeviceEvent(DeviceEvent::Kind::rawXY, motion.dx, motion.dy));
      }
      return;
    case HIDPP::featWirelessDeviceStatus:
      // Parameter 0 = 1: the mouse reconnected (woke up, or came back in range).
      if (event == HIDPP::evWirelessStatus && !params.empty() && params[0] == 1) {
        postDeviceEvent(DeviceEvent(DeviceEvent::Kind::reconnect));
      }
      return;
    default:
      return;
  }
}

void LogitechHIDClient::postDeviceEvent(DeviceEvent event) {
  bool post = false;
  {
    std::lock_guard lock(delivery->lock);
    delivery->pending.push_back(std::move(event));
    if (!delivery->posted) post = delivery->posted = true;
  }
  // One task drains everything queued up to when it runs; the capture is a plain pointer,
  // so posting allocates no closure. The channel outlives every task (see the destructor).
  if (post) notifyQueue->async([channel = delivery.get()] { deliverDeviceEvents(*channel); });
}

void LogitechHIDClient::postBoltPairingState(BoltPairingState state, bool reconnect) {
  DeviceEvent event = DeviceEvent(DeviceEvent::Kind::boltPairing, reconnect ? 1 : 0);
  event.pairing = std::move(state);
  postDeviceEvent(std::move(event));
}

void LogitechHIDClient::deliverDeviceEvents(DeliveryChannel& channel) {
  std::shared_ptr<LogitechHIDClient> client;
  {
    std::lock_guard lock(channel.lock);
    std::swap(channel.pending, channel.delivering);
    channel.posted = false;
    client = channel.owner.lock();
  }
  // Events queued from now on are drained by the next task, which runs after this one.
  for (DeviceEvent& e : channel.delivering) {
    if (!client) break;  // the client is gone: its deliveries are dropped
    switch (e.kind) {
      case DeviceEvent::Kind::reconnect:
        if (client->onDeviceReconnect) client->onDeviceReconnect();
        break;
      case DeviceEvent::Kind::battery:
        if (client->onBatteryUpdate) client->onBatteryUpdate(e.first, e.status);
        break;
      case DeviceEvent::Kind::buttons:
        if (client->onDivertedButtonsChanged) {
          client->onDivertedButtonsChanged(std::set<uint16_t>(e.cids.begin(), e.cids.begin() + e.cidCount));
        }
        break;
      case DeviceEvent::Kind::rawXY:
        if (client->onDivertedRawXY) client->onDivertedRawXY(e.first, e.second);
        break;
      case DeviceEvent::Kind::boltPairing:
        if (client->onBoltPairingStateChanged) client->onBoltPairingStateChanged(std::move(e.pairing));
        // The new device is probed like a mouse that came back.
        if (e.first != 0 && client->onDeviceReconnect) client->onDeviceReconnect();
        break;
    }
  }
  channel.delivering.clear();
  // `client` may be the last owner; releasing it last keeps the channel untouched after.
}

}  // namespace pelmarik

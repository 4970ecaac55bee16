/*
 * Sorts HID++ reports into the receiver's own notifications and events of the bound mouse, and
 * turns the latter into DeviceEvent values. decodeDeviceEvent first checks for a connection
 * notification from a receiver slot, then drops replies, errors and other slots. It then looks the
 * feature index up in the table and decodes battery, diverted-button, raw-motion and
 * wireless-status events.
 */
#include "PelmarikCore/HIDPlusPlus/DeviceEvent.h"

#include "PelmarikCore/HIDPlusPlus/HIDPPDeviceRules.h"

#include <algorithm>

namespace pelmarik {

// Reads bytes 1 and 2. When the bound mouse itself sits at the receiver index, a sub-ID that is
// one of its feature indexes counts as the mouse's report.
bool isReceiverNotification(std::span<const uint8_t> report, const DeviceEventTable& table) {
  if (report[1] != HIDPP::receiverDeviceIndex || report[2] >= 0x80) return false;
  return table.slot != HIDPP::receiverDeviceIndex || !table.indexToFeature.contains(report[2]);
}

std::optional<DeviceEvent> decodeDeviceEvent(std::span<const uint8_t> report, const DeviceEventTable& table) {
  using Kind = DeviceEvent::Kind;
  // A link that has come up only counts as a reconnect while no mouse is bound and no replay is
  // running; otherwise the report goes on to the checks below.
  if (report[0] == HIDPP::shortReportID && report[1] >= HIDPP::firstSlot && report[1] <= HIDPP::lastSlot &&
      report[2] == HIDPP::notifDeviceConnection && report.size() >= 5 &&
      (report[4] & HIDPP::connectionLinkNotEstablished) == 0) {
    // A bound mouse announces its return through 0x1D4B instead.
    if (table.slot == 0 && !table.replayingConnections) return DeviceEvent(Kind::reconnect);
  }

  // The low nibble of byte 3 is the software ID; events carry 0 there.
  if ((report[3] & 0x0F) != 0) return std::nullopt;  // a reply nobody waits for any more
  if (report[2] == HIDPP::errorReplyHIDPP10 || report[2] == HIDPP::errorReplyHIDPP20) return std::nullopt;
  if (report[1] != table.slot) return std::nullopt;
  const auto known = table.indexToFeature.find(report[2]);
  if (known == table.indexToFeature.end()) return std::nullopt;

  // The high nibble of byte 3 is the event number; its parameters start at byte 4.
  const uint8_t event = report[3] >> 4;
  const std::span<const uint8_t> params = report.subspan(4);
  switch (known->second) {
    case HIDPP::featUnifiedBattery:
      if (event == HIDPP::evUnifiedBatteryChange && params.size() >= 3) {
        // The percent is capped at 100, and hasPercent is cleared for level-only batteries.
        DeviceEvent battery(Kind::battery, std::min<int64_t>(params[0], 100), 0,
                            HIDPP::unifiedBatteryStatusName(params[2]));
        battery.batteryLevel = HIDPP::unifiedBatteryLevelName(params[1]);
        battery.hasPercent = !table.batteryLevelsOnly;
        return battery;
      }
      return std::nullopt;
    case HIDPP::featReprogControlsV4:
      if (event == HIDPP::evReprogDivertedButtons) {
        DeviceEvent held(Kind::buttons);
        held.buttons = HIDPP::decodeDivertedButtons(params);
        return held;
      }
      if (event == HIDPP::evReprogDivertedRawXY) {
        const HIDPP::RawXY motion = HIDPP::parseDivertedRawXY(params);
        // A report with no motion yields no event.
        if (motion.dx == 0 && motion.dy == 0) return std::nullopt;
        return DeviceEvent(Kind::rawXY, motion.dx, motion.dy);
      }
      return std::nullopt;
    case HIDPP::featWirelessDeviceStatus:
      // Parameter 0 = 1: the mouse reconnected (woke up, or came back in range).
      if (event == HIDPP::evWirelessStatus && !params.empty() && params[0] == 1) return DeviceEvent(Kind::reconnect);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace pelmarik

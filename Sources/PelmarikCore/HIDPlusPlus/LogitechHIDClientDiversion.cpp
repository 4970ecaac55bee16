// Diverting mouse buttons to software (and raw motion while one is held), and undoing it.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include "PelmarikCore/HIDPlusPlus/HIDPPDeviceRules.h"

#include <array>
#include <map>

namespace pelmarik {

bool LogitechHIDClient::setControlDivertLocked(uint16_t cid, bool divert, bool rawXY) {
  if (!deviceOpenLocked() || activeSlot == 0 || features.count(HIDPP::featReprogControlsV4) == 0) return false;
  const auto control = controlsByCID.find(cid);
  const bool known = control != controlsByCID.end();
  const uint8_t flags = HIDPP::divertFlags(known, known && control->second.rawXYCapable, divert, rawXY);
  const std::array<uint8_t, 5> params{static_cast<uint8_t>(cid >> 8), static_cast<uint8_t>(cid & 0xFF), flags, 0x00,
                                      0x00};
  if (!featureCallLocked(activeSlot, HIDPP::featReprogControlsV4, HIDPP::fnReprogSetControlReporting, params, 4)) {
    return false;
  }
  if (divert) {
    divertedCIDs.insert(cid);
  } else {
    divertedCIDs.erase(cid);
  }
  return true;
}

bool LogitechHIDClient::setControlDivert(uint16_t cid, bool divert, bool rawXY) {
  MutexLock io(ioLock);
  return setControlDivertLocked(cid, divert, rawXY);
}

std::optional<uint16_t> LogitechHIDClient::resolvedCIDLocked(MouseButtonSlot slot) const {
  // A control the mouse does not list (or lists as virtual) would be diverted in vain:
  // no button sends it, and the button the user pressed would lose nothing but work.
  return HIDPP::slotControl(slot, controlsByCID);
}

void LogitechHIDClient::publishResolvedCIDsLocked() {
  decltype(resolvedCIDs) fresh;
  for (size_t i = 0; i < allButtonSlots.size(); ++i) fresh[i] = resolvedCIDLocked(allButtonSlots[i]);
  MutexLock table(eventTableLock);
  resolvedCIDs = fresh;
}

std::optional<uint16_t> LogitechHIDClient::resolvedCID(MouseButtonSlot slot) const {
  MutexLock table(eventTableLock);
  return resolvedCIDs[static_cast<size_t>(slot)];
}

bool LogitechHIDClient::applyButtonDiversions(const MouseSettings& settings) {
  MutexLock io(ioLock);
  if (!deviceOpenLocked() || activeSlot == 0 || features.count(HIDPP::featReprogControlsV4) == 0) return false;

  // Control ID -> raw XY wanted, for every slot whose action is not the default one.
  std::map<uint16_t, bool> wanted;
  for (const MouseButtonSlot slot : allButtonSlots) {
    const ButtonAction action = settings.action(slot);
    if (action == ButtonAction::defaultAction) continue;
    const auto cid = resolvedCIDLocked(slot);
    if (!cid) continue;
    wanted[*cid] = requiresRawXY(action);
  }

  bool allAccepted = true;
  // All releases before any diversion, so a control moving between slots ends diverted.
  const std::vector<uint16_t> diverted(divertedCIDs.begin(), divertedCIDs.end());
  for (const uint16_t cid : diverted) {
    if (wanted.count(cid) == 0) allAccepted = setControlDivertLocked(cid, false, false) && allAccepted;
  }
  // Already diverted ones too: the mouse may have forgotten them while asleep.
  for (const auto& [cid, rawXY] : wanted) allAccepted = setControlDivertLocked(cid, true, rawXY) && allAccepted;
  return allAccepted;
}

bool LogitechHIDClient::restoreAllControlDiversions() {
  MutexLock io(ioLock);
  if (divertedCIDs.empty()) return true;
  if (!deviceOpenLocked() || activeSlot == 0 || features.count(HIDPP::featReprogControlsV4) == 0) return false;
  bool allAccepted = true;
  const std::vector<uint16_t> diverted(divertedCIDs.begin(), divertedCIDs.end());
  for (const uint16_t cid : diverted) allAccepted = setControlDivertLocked(cid, false, false) && allAccepted;
  // Forgotten whatever the mouse said: a refused release is not retried from here.
  divertedCIDs.clear();
  return allAccepted;
}

}  // namespace pelmarik

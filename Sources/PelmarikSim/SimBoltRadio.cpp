/*
 * Models the air side of a Bolt receiver as a time-sorted plan of steps. The public calls
 * (startDiscovery, stopDiscovery, pair, cancelPairing, keyEvent) only add or drop steps. advance()
 * later removes each step due by the given time and turns it into receiver reports in the outbox.
 * Sending a step can plan follow-ups, such as passkey keys or a result, timed from that step's own
 * due time. Scan steps and pairing steps are dropped separately, and the single optional pairing
 * record is the state that key and result steps check before they act.
 */
#include "PelmarikSim/SimBoltRadio.h"

#include <algorithm>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimDeviceEvents.h"

namespace pelmarik {

namespace {

// Name bytes a long report carries after the length byte; a longer name is cut there.
constexpr std::size_t kNameBytes = 13;
// Most reports one step sends.
constexpr std::size_t kReportsPerStep = 2;

// Long or short length follows the report ID. Byte 1 is the receiver index and byte 2 the
// notification subID, so callers fill the rest from byte 3 on an otherwise zeroed report.
SimReport receiverReport(uint8_t reportID, uint8_t subID) {
  SimReport r = SimReport::zeroed(
      reportID, static_cast<std::size_t>(reportID == HIDPP::longReportID ? HIDPP::longLength : HIDPP::shortLength));
  r.bytes[1] = HIDPP::receiverDeviceIndex;
  r.bytes[2] = subID;
  return r;
}

// Layout of a pairing status report: byte 3 status, byte 4 error, bytes 5-10 the device address,
// byte 11 the slot, which stays 0 except on a successful pairing.
SimReport pairingStatus(uint8_t status, uint8_t error, const SimBoltRadio::Address& address, uint8_t slot = 0) {
  SimReport r = receiverReport(HIDPP::longReportID, HIDPP::notifPairingStatus);
  r.bytes[3] = status;
  r.bytes[4] = error;
  std::copy(address.begin(), address.end(), r.bytes.begin() + 5);
  r.bytes[11] = slot;
  return r;
}

}  // namespace

SimBoltRadio::SimBoltRadio(SimPairingProfile profile) : pairingProfile(std::move(profile)) {}

// Every planned offset is a whole number of these profile-set steps.
SimBoltRadio::Clock::duration SimBoltRadio::step() const {
  return std::chrono::milliseconds(pairingProfile.stepMillis);
}

// This split is what dropSteps relies on: scan status and advertisements belong to a scan, and
// every other kind belongs to a pairing.
bool SimBoltRadio::isDiscoveryStep(StepKind kind) {
  return kind == StepKind::scanStatus || kind == StepKind::advertisement;
}

// The step goes after every planned step with the same due time, because ties are broken by the
// ever-growing order counter. Two steps planned for `now` therefore go out in the order they were
// planned.
void SimBoltRadio::plan(Clock::time_point due, StepKind kind, uint8_t value, const Address& address) {
  const Step s{due, nextOrder++, kind, value, address};
  const auto at = std::upper_bound(plannedSteps.begin(), plannedSteps.end(), s, [](const Step& a, const Step& b) {
    return a.due != b.due ? a.due < b.due : a.order < b.order;
  });
  plannedSteps.insert(at, s);
}

void SimBoltRadio::dropSteps(bool discovery) {
  std::erase_if(plannedSteps, [&](const Step& s) { return isDiscoveryStep(s.kind) == discovery; });
}

// Bit 0 of the authentication byte selects a 6-key passkey; without it the passkey takes 10
// entries.
int64_t SimBoltRadio::passkeyLength(const SimPairableDevice& device) {
  return (device.authentication & 0x01) != 0 ? 6 : 10;
}

// Earlier scan steps are dropped first, so a restart does not double the advertisements. Example
// with stepMillis 100, two devices in reach, seconds 5 and scanSecondMillis 1000: running status
// at now, advertisements at +100 and +200, repeats at +300 and +400, then the end status at +5000.
void SimBoltRadio::startDiscovery(Clock::time_point now, uint8_t seconds) {
  dropSteps(true);
  scanActive = true;
  plan(now, StepKind::scanStatus, HIDPP::boltScanRunning);
  const auto count = static_cast<int64_t>(pairingProfile.inReach.size());
  for (int64_t i = 0; i < count; ++i) {
    const Address& address = pairingProfile.inReach[static_cast<std::size_t>(i)].address;
    plan(now + (i + 1) * step(), StepKind::advertisement, 0, address);
    // Devices keep advertising: each is reported again later in the scan.
    plan(now + (count + 1 + i) * step(), StepKind::advertisement, 0, address);
  }
  plan(now + seconds * std::chrono::milliseconds(pairingProfile.scanSecondMillis), StepKind::scanStatus,
       HIDPP::boltScanEnded);
}

// Does nothing when no scan runs, so pair() can call it without sending an extra end status.
void SimBoltRadio::stopDiscovery(Clock::time_point now) {
  if (!scanActive) return;
  dropSteps(true);
  scanActive = false;
  plan(now, StepKind::scanStatus, HIDPP::boltScanEnded);
}

// Any scan and any earlier pairing end before the new pairing record is made. A known address gets
// its passkey request one step after lock-open; an unknown one gets a timeout result after
// timeoutSteps (6) steps.
void SimBoltRadio::pair(Clock::time_point now, const Address& address) {
  stopDiscovery(now);
  dropSteps(false);
  pairing = Pairing{address};
  plan(now, StepKind::lockOpen, 0, address);
  if (pairingProfile.find(address)) {
    plan(now + step(), StepKind::passkeyRequest, 0, address);
  } else {
    // Nothing answers at that address.
    plan(now + timeoutSteps * step(), StepKind::result, errorTimeout, address);
  }
}

void SimBoltRadio::cancelPairing(Clock::time_point now) {
  if (!pairing) return;
  // The address is copied because the pairing record is reset before the cancelled step is
  // planned.
  const Address address = pairing->address;
  dropSteps(false);
  pairing.reset();
  plan(now, StepKind::cancelled, 0, address);
}

// Only plans the key; the key step checks awaitingPasskey() again when it is sent.
bool SimBoltRadio::keyEvent(Clock::time_point now, uint8_t event) {
  if (!awaitingPasskey()) return false;
  plan(now, StepKind::key, event, pairing->address);
  return true;
}

std::optional<SimBoltRadio::Clock::time_point> SimBoltRadio::nextDue() const {
  if (plannedSteps.empty()) return std::nullopt;
  return plannedSteps.front().due;
}

// Stops early while the outbox lacks room for two more reports, the most one step sends (an
// advertisement sends two). What is left waits for a later call. Each step is copied and removed
// before send(), because send() can plan or drop steps.
void SimBoltRadio::advance(Clock::time_point now, std::map<uint8_t, SimDevice>& devices, SimOutbox& out) {
  while (!plannedSteps.empty() && plannedSteps.front().due <= now &&
         out.items().size() + kReportsPerStep <= SimOutbox::capacity) {
    const Step s = plannedSteps.front();
    plannedSteps.erase(plannedSteps.begin());
    send(s, devices, out);
  }
}

// A success outcome still fails unless the key count matches the passkey length: a 6-key device
// that got 5 entered keys yields errorPairingFailed. An address no longer in the profile counts as
// a timeout.
uint8_t SimBoltRadio::verdict(const SimPairableDevice* device, int64_t entered) const {
  if (!device) return errorTimeout;
  switch (device->outcome) {
    case SimPairingOutcome::success:
      return entered == passkeyLength(*device) ? 0 : errorPairingFailed;
    case SimPairingOutcome::timeout:
      return errorTimeout;
    case SimPairingOutcome::wrongPasskey:
      return errorPairingFailed;
    case SimPairingOutcome::error:
      return device->errorCode;
  }
  return errorPairingFailed;
}

void SimBoltRadio::send(const Step& s, std::map<uint8_t, SimDevice>& devices, SimOutbox& out) {
  switch (s.kind) {
    case StepKind::scanStatus: {
      // Any status other than running ends the scan, which also drops the repeat advertisements
      // still planned.
      if (s.value != HIDPP::boltScanRunning) {
        scanActive = false;
        dropSteps(true);
      }
      SimReport r = receiverReport(HIDPP::shortReportID, HIDPP::notifDiscoveryStatus);
      r.bytes[3] = s.value;
      out.push(r);
      return;
    }

    case StepKind::advertisement: {
      const SimPairableDevice* device = pairingProfile.find(s.address);
      // Nothing is sent for a device that has since paired, and thus left the profile, or for a
      // scan that has ended.
      if (!device || !scanActive) return;
      // The 16-bit fragment key skips 0 when it wraps: after 0xFFFF is used, the next key is 1.
      // The address and name records share it, little-endian in bytes 3-4.
      const uint16_t key = nextKey++;
      if (nextKey == 0) nextKey = 1;
      SimReport address = receiverReport(HIDPP::longReportID, HIDPP::notifDeviceDiscovery);
      address.bytes[3] = static_cast<uint8_t>(key & 0xFF);
      address.bytes[4] = static_cast<uint8_t>(key >> 8);
      address.bytes[5] = HIDPP::boltDiscoveryAddressRecord;
      // The kind's low nibble goes in byte 7, the wpid little-endian in bytes 8-9, the address in
      // bytes 10-15 and authentication in byte 18.
      address.bytes[7] = device->device.kindCode & 0x0F;
      address.bytes[8] = static_cast<uint8_t>(device->device.wpid & 0xFF);
      address.bytes[9] = static_cast<uint8_t>(device->device.wpid >> 8);
      std::copy(s.address.begin(), s.address.end(), address.bytes.begin() + 10);
      address.bytes[18] = device->authentication;
      out.push(address);

      SimReport name = receiverReport(HIDPP::longReportID, HIDPP::notifDeviceDiscovery);
      name.bytes[3] = address.bytes[3];
      name.bytes[4] = address.bytes[4];
      name.bytes[5] = HIDPP::boltDiscoveryNameRecord;
      const std::string& text = device->device.name;
      // The length byte gives the full name length, capped at 255, but only the first 13 bytes are
      // carried: a 20-character name reports 20 and sends 13.
      name.bytes[6] = static_cast<uint8_t>(std::min<std::size_t>(text.size(), 0xFF));
      std::copy_n(text.begin(), std::min(text.size(), kNameBytes), name.bytes.begin() + 7);
      out.push(name);
      return;
    }

    case StepKind::lockOpen:
      out.push(pairingStatus(HIDPP::boltPairingLockOpen, 0, s.address));
      return;

    // Resets the key count and copies up to six passkey bytes from byte 4. A timeout device gets
    // only a timeout result after 6 steps. With automatic entry, keys are planned one step apart
    // and completion one step after the last. Otherwise keyEvent() drives the entry.
    case StepKind::passkeyRequest: {
      const SimPairableDevice* device = pairingProfile.find(s.address);
      if (!pairing || !device) return;
      pairing->awaitingKeys = true;
      pairing->entered = 0;
      SimReport r = receiverReport(HIDPP::longReportID, HIDPP::notifPasskeyRequest);
      std::copy_n(device->passkey.begin(), std::min<std::size_t>(device->passkey.size(), 6), r.bytes.begin() + 4);
      out.push(r);
      if (device->outcome == SimPairingOutcome::timeout) {
        plan(s.due + timeoutSteps * step(), StepKind::result, errorTimeout, s.address);
      } else if (pairingProfile.automaticPasskeyEntry) {
        const int64_t keys = passkeyLength(*device);
        for (int64_t k = 1; k <= keys; ++k) plan(s.due + k * step(), StepKind::key, HIDPP::boltKeyEntered, s.address);
        plan(s.due + (keys + 1) * step(), StepKind::key, HIDPP::boltKeyCompleted, s.address);
      }
      return;
    }

    // Keys arriving after completion or cancellation are dropped. Erasing never takes the count
    // below 0. Codes with no effect on the count, such as complete, are still forwarded.
    case StepKind::key: {
      if (!awaitingPasskey()) return;
      int64_t& entered = pairing->entered;
      switch (s.value) {
        case HIDPP::boltKeyStarted:
        case HIDPP::boltKeyCleared:
          entered = 0;
          break;
        case HIDPP::boltKeyEntered:
          ++entered;
          break;
        case HIDPP::boltKeyErased:
          entered = std::max<int64_t>(0, entered - 1);
          break;
        default:
          break;
      }
      SimReport r = receiverReport(HIDPP::shortReportID, HIDPP::notifPasskeyPressed);
      r.bytes[3] = s.value;
      out.push(r);
      if (s.value == HIDPP::boltKeyCompleted) {
        pairing->awaitingKeys = false;
        // The result follows one step after completion and is judged on the keys counted so far.
        plan(s.due + step(), StepKind::result, verdict(pairingProfile.find(s.address), entered), s.address);
      }
      return;
    }

    case StepKind::result:
      // A result whose pairing was cancelled in the meantime sends nothing.
      if (!pairing) return;
      sendResult(s.value, devices, out);
      return;

    case StepKind::cancelled:
      out.push(pairingStatus(HIDPP::boltPairingEnded, 0, s.address));
      return;
  }
}

// The pairing record and its remaining steps are cleared first. A success takes the lowest free
// slot from firstSlot; no free slot, or a device gone from the profile, turns it into
// errorNoFreeSlot. On success the joined device is awake, stops advertising, and the paired status
// goes out before its connection event.
void SimBoltRadio::sendResult(uint8_t error, std::map<uint8_t, SimDevice>& devices, SimOutbox& out) {
  const Address address = pairing->address;
  pairing.reset();
  dropSteps(false);
  const auto device = std::find_if(pairingProfile.inReach.begin(), pairingProfile.inReach.end(),
                                   [&](const SimPairableDevice& d) { return d.address == address; });
  if (error == 0) {
    uint8_t slot = HIDPP::firstSlot;
    while (slot <= HIDPP::lastSlot && devices.count(slot) != 0) ++slot;
    if (slot > HIDPP::lastSlot || device == pairingProfile.inReach.end()) {
      error = errorNoFreeSlot;
    } else {
      DeviceProfile joined = device->device;
      joined.slot = slot;
      joined.asleep = false;
      pairingProfile.inReach.erase(device);  // paired: no longer in pairing mode
      const auto added = devices.emplace(slot, SimDevice(std::move(joined))).first;
      out.push(pairingStatus(HIDPP::boltPairingPaired, 0, address, slot));
      out.push(SimDeviceEvents::deviceConnection(added->second.state(), true));
      return;
    }
  }
  out.push(pairingStatus(HIDPP::boltPairingEnded, error, address));
}

}  // namespace pelmarik

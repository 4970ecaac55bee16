// VirtualReceiver: scripted device events and the sinks that carry them to the host.
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimDeviceEvents.h"
#include "PelmarikSim/VirtualReceiver.h"

namespace pelmarik {

namespace {

// Byte 3 of the receiver's connection notification: the link protocol.
constexpr uint8_t connectionProtocol = 0x04;

// Saturates rather than wraps: 40000 becomes 32767 and -40000 becomes -32768, so an oversized move
// keeps its direction in the 16-bit raw XY fields.
int16_t clamp16(int v) {
  return static_cast<int16_t>(
      std::clamp(v, int{std::numeric_limits<int16_t>::min()}, int{std::numeric_limits<int16_t>::max()}));
}

}  // namespace

// Builds the short connection notification. Byte 4 carries the low four bits of the kind code,
// with the link-not-established flag ORed in only when the link is down. Bytes 5 and 6 hold the
// wpid low byte first, so 0x4082 becomes 0x82, 0x40.
SimReport SimDeviceEvents::deviceConnection(const DeviceProfile& d, bool linkEstablished) {
  SimReport r = SimReport::zeroed(HIDPP::shortReportID, static_cast<std::size_t>(HIDPP::shortLength));
  r.bytes[1] = d.slot;
  r.bytes[2] = HIDPP::notifDeviceConnection;
  r.bytes[3] = connectionProtocol;
  r.bytes[4] = static_cast<uint8_t>((d.kindCode & 0x0F) | (linkEstablished ? 0 : HIDPP::connectionLinkNotEstablished));
  r.bytes[5] = static_cast<uint8_t>(d.wpid & 0xFF);
  r.bytes[6] = static_cast<uint8_t>(d.wpid >> 8);
  return r;
}

// Registers in the Unifying layout get SimPairingLock's form of the notice; every other receiver
// gets the generic one from deviceConnection.
SimReport SimReceiverState::connectionNotice(const DeviceProfile& d, bool linkUp) const {
  if (profile.registers.isUnifyingLayout()) return SimPairingLock::connection(profile.registers, d, linkUp);
  return SimDeviceEvents::deviceConnection(d, linkUp);
}

std::string_view describe(SimEventOutcome outcome) {
  switch (outcome) {
    case SimEventOutcome::sent:
      return "sent";
    case SimEventOutcome::unchanged:
      return "nothing changed, nothing sent";
    case SimEventOutcome::noDevice:
      return "no device in that slot";
    case SimEventOutcome::asleep:
      return "the device is asleep and sends nothing";
    case SimEventOutcome::noFeature:
      return "stored, but nothing reports it (no such feature, or no receiver)";
    case SimEventOutcome::notDiverted:
      return "not diverted: the device reports it natively, not over HID++";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

// Ids come from nextSinkID and are never reused. The lock is emitMutex, so a sink cannot be added
// while emit walks the sinks.
uint64_t VirtualReceiver::subscribe(EventSink sink) {
  MutexLock lock(emitMutex);
  const uint64_t id = nextSinkID++;
  sinks.emplace(id, std::move(sink));
  return id;
}

void VirtualReceiver::unsubscribe(uint64_t id) {
  MutexLock lock(emitMutex);
  sinks.erase(id);
}

// Host requests take emitMutex too, so their replies never interleave with a scripted event's
// outputs. Each output is posted in the order the inner overload queued it.
void VirtualReceiver::handleOutputReport(std::span<const uint8_t> report,
                                         const std::function<void(const SimOutput&)>& post) {
  MutexLock emitLock(emitMutex);
  SimOutbox out;
  handleOutputReport(report, out);
  for (const SimOutput& o : out.items()) post(o);
}

// Lock order is emitMutex, then mutex. The script changes state under mutex. Sinks run after mutex
// is released but while emitMutex is still held, so the sink set stays fixed during delivery. Each
// output reaches every sink before the next output is sent.
SimEventOutcome VirtualReceiver::emit(const std::function<SimEventOutcome(SimOutbox&)>& script) {
  MutexLock emitLock(emitMutex);
  SimOutbox out;
  SimEventOutcome outcome;
  {
    MutexLock lock(mutex);
    outcome = script(out);
  }
  for (const SimOutput& o : out.items()) {
    for (auto& [id, sink] : sinks) sink(o.report, o.delay);
  }
  return outcome;
}

// The new level is stored even when the device is asleep or cannot report it. The unified battery
// feature takes precedence over battery status.
SimEventOutcome VirtualReceiver::setBattery(uint8_t slot, uint8_t percent, uint8_t status) {
  return emit([&](SimOutbox& out) {
    mutex.assertHeld();
    SimDevice* device = state.device(slot);
    if (!device) return SimEventOutcome::noDevice;
    device->state().battery = {.percent = percent, .status = status};
    if (device->state().asleep) return SimEventOutcome::asleep;
    if (device->hasFeature(HIDPP::featUnifiedBattery)) {
      out.push(SimDeviceEvents::unifiedBattery(*device));
    } else if (device->hasFeature(HIDPP::featBatteryStatus)) {
      out.push(SimDeviceEvents::batteryStatus(*device));
    } else {
      return SimEventOutcome::noFeature;
    }
    return SimEventOutcome::sent;
  });
}

// Held controls are dropped so that waking does not resume a press. A direct device has no
// receiver to announce the disconnect, so the state changes but the result is noFeature.
SimEventOutcome VirtualReceiver::sleep(uint8_t slot) {
  return emit([&](SimOutbox& out) {
    mutex.assertHeld();
    SimDevice* device = state.device(slot);
    if (!device) return SimEventOutcome::noDevice;
    if (device->state().asleep) return SimEventOutcome::unchanged;
    device->state().asleep = true;
    device->heldControls().clear();
    if (state.isDirectDevice()) return SimEventOutcome::noFeature;
    out.push(state.connectionNotice(device->state(), false));
    return SimEventOutcome::sent;
  });
}

// Waking resets every diversion, so the host must divert controls again. The result is noFeature
// only when nothing was queued, that is, a direct device without the wireless status feature.
SimEventOutcome VirtualReceiver::wake(uint8_t slot) {
  return emit([&](SimOutbox& out) {
    mutex.assertHeld();
    SimDevice* device = state.device(slot);
    if (!device) return SimEventOutcome::noDevice;
    if (!device->state().asleep) return SimEventOutcome::unchanged;
    device->state().asleep = false;
    device->heldControls().clear();
    // The chained assignment clears both flags.
    for (SimControlProfile& c : device->state().controls) c.diverted = c.rawXYDiverted = false;
    if (!state.isDirectDevice()) out.push(state.connectionNotice(device->state(), true));
    if (device->hasFeature(HIDPP::featWirelessDeviceStatus)) out.push(SimDeviceEvents::wirelessReconnect(*device));
    return out.empty() ? SimEventOutcome::noFeature : SimEventOutcome::sent;
  });
}

// Reports true for any slot holding a device, including when the state was already as asked.
bool VirtualReceiver::setAsleep(uint8_t slot, bool asleep) {
  return (asleep ? sleep(slot) : wake(slot)) != SimEventOutcome::noDevice;
}

// A control already held gives unchanged. The diverted-buttons report lists every held control,
// not just the new one.
SimEventOutcome VirtualReceiver::press(uint8_t slot, uint16_t cid) {
  return emit([&](SimOutbox& out) {
    mutex.assertHeld();
    SimDevice* device = state.device(slot);
    if (!device) return SimEventOutcome::noDevice;
    if (device->state().asleep) return SimEventOutcome::asleep;
    if (!device->hasFeature(HIDPP::featReprogControlsV4)) return SimEventOutcome::noFeature;
    const SimControlProfile* c = device->control(cid);
    if (!c || !c->diverted) return SimEventOutcome::notDiverted;
    auto& held = device->heldControls();
    if (std::find(held.begin(), held.end(), cid) != held.end()) return SimEventOutcome::unchanged;
    held.push_back(cid);
    out.push(SimDeviceEvents::divertedButtons(*device));
    return SimEventOutcome::sent;
  });
}

// With no cid, everything is released. Comparing sizes tells whether anything was actually
// removed; releasing a control that is not held gives unchanged.
SimEventOutcome VirtualReceiver::release(uint8_t slot, std::optional<uint16_t> cid) {
  return emit([&](SimOutbox& out) {
    mutex.assertHeld();
    SimDevice* device = state.device(slot);
    if (!device) return SimEventOutcome::noDevice;
    if (device->state().asleep) return SimEventOutcome::asleep;
    auto& held = device->heldControls();
    const std::size_t before = held.size();
    if (cid) {
      std::erase(held, *cid);
    } else {
      held.clear();
    }
    if (held.size() == before) return SimEventOutcome::unchanged;
    out.push(SimDeviceEvents::divertedButtons(*device));
    return SimEventOutcome::sent;
  });
}

// Replaces the whole held set. An empty list needs no feature and releases everything. A single
// undiverted cid aborts the call before anything changes.
SimEventOutcome VirtualReceiver::hold(uint8_t slot, const std::vector<uint16_t>& cids) {
  return emit([&](SimOutbox& out) {
    mutex.assertHeld();
    SimDevice* device = state.device(slot);
    if (!device) return SimEventOutcome::noDevice;
    if (device->state().asleep) return SimEventOutcome::asleep;
    if (!cids.empty() && !device->hasFeature(HIDPP::featReprogControlsV4)) return SimEventOutcome::noFeature;
    std::vector<uint16_t> wanted;
    for (const uint16_t cid : cids) {
      const SimControlProfile* c = device->control(cid);
      if (!c || !c->diverted) return SimEventOutcome::notDiverted;
      // Duplicates are dropped and first-seen order is kept: {0x52, 0x53, 0x52} becomes {0x52,
      // 0x53}.
      if (std::find(wanted.begin(), wanted.end(), cid) == wanted.end()) wanted.push_back(cid);
    }
    if (wanted.size() > HIDPP::divertedButtonsMax) wanted.resize(HIDPP::divertedButtonsMax);
    auto& held = device->heldControls();
    // The comparison is order-sensitive, so the same controls in a new order still send a report.
    if (held == wanted) return SimEventOutcome::unchanged;
    held = std::move(wanted);
    out.push(SimDeviceEvents::divertedButtons(*device));
    return SimEventOutcome::sent;
  });
}

// Raw XY goes out only while some held control is diverted with raw XY diversion on; otherwise the
// result is notDiverted.
SimEventOutcome VirtualReceiver::move(uint8_t slot, int dx, int dy) {
  return emit([&](SimOutbox& out) {
    mutex.assertHeld();
    SimDevice* device = state.device(slot);
    if (!device) return SimEventOutcome::noDevice;
    if (device->state().asleep) return SimEventOutcome::asleep;
    const bool rawXYHeld = std::any_of(device->heldControls().begin(), device->heldControls().end(), [&](uint16_t cid) {
      const SimControlProfile* c = device->control(cid);
      return c && c->diverted && c->rawXYDiverted;
    });
    if (!rawXYHeld) return SimEventOutcome::notDiverted;
    out.push(SimDeviceEvents::divertedRawXY(*device, clamp16(dx), clamp16(dy)));
    return SimEventOutcome::sent;
  });
}

SimEventOutcome VirtualReceiver::wheel(uint8_t slot, int notches, bool horizontal) {
  return emit([&](SimOutbox& out) {
    mutex.assertHeld();
    SimDevice* device = state.device(slot);
    if (!device) return SimEventOutcome::noDevice;
    if (slot != HIDPP::receiverDeviceIndex) return SimEventOutcome::noFeature;  // the device is the interface
    if (device->state().asleep) return SimEventOutcome::asleep;
    if (notches == 0) return SimEventOutcome::unchanged;
    // Only vertical scrolling on a device with hiResScroll is scaled by the multiplier; horizontal
    // steps are always 1.
    const int units = !horizontal && device->state().hiResScroll ? SimDeviceEvents::hiResWheelMultiplier : 1;
    const auto step = static_cast<int8_t>(notches < 0 ? -units : units);
    // One report is queued per notch, capped at the outbox capacity. For example, -3 notches queue
    // three reports, each stepping by -units.
    const int count = std::min(std::abs(notches), static_cast<int>(SimOutbox::capacity));
    for (int i = 0; i < count; ++i) {
      out.push(horizontal ? SimDeviceEvents::mouseWheel(0, step) : SimDeviceEvents::mouseWheel(step, 0));
    }
    return SimEventOutcome::sent;
  });
}

}  // namespace pelmarik

/*
 * Drives the simulated pairing lock as a timeline. open, close and switchOn change two flags and
 * plan future steps in a vector kept by due time. advance() later turns the due steps into 0x4A
 * lock notices and 0x41/0x40 connection reports in the outbox. A successful join takes the lowest
 * free slot, moves the candidate from regs.inReach into the device map along with its pairing
 * record, and plans the remaining notices one and two step intervals later. No call reads a clock
 * itself.
 */
#include "PelmarikSim/SimPairingLock.h"

#include <algorithm>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"

namespace pelmarik {

namespace {

constexpr uint8_t notifLockState = 0x4A;
constexpr uint8_t notifDisconnection = 0x40;

// A short HID++ report with only the device index and sub-ID filled in; callers set bytes 3
// onward.
SimReport shortReport(uint8_t index, uint8_t subID) {
  SimReport r = SimReport::zeroed(HIDPP::shortReportID, static_cast<std::size_t>(HIDPP::shortLength));
  r.bytes[1] = index;
  r.bytes[2] = subID;
  return r;
}

}  // namespace

SimReport SimPairingLock::notice(bool open, uint8_t reason) {
  SimReport r = shortReport(HIDPP::receiverDeviceIndex, notifLockState);
  r.bytes[3] = open ? 0x01 : 0x00;
  // A reason goes out only when the lock closes; an open notice always carries 0.
  r.bytes[4] = open ? 0x00 : reason;
  return r;
}

SimReport SimPairingLock::connection(const SimReceiverRegisters& regs, const DeviceProfile& d, bool linkUp) {
  const SimPairingRecord record = regs.record(d.slot);
  SimReport r = shortReport(d.slot, HIDPP::notifDeviceConnection);
  r.bytes[3] = regs.connectionProtocol;
  // Byte 4 combines the low nibble of kindCode with the record's connection flags, plus either its
  // link-up flags or the link-not-established flag.
  r.bytes[4] = static_cast<uint8_t>((d.kindCode & 0x0F) | record.connectionFlags |
                                    (linkUp ? record.linkUpFlags : HIDPP::connectionLinkNotEstablished));
  // Little-endian here, unlike the pairing record.
  r.bytes[5] = static_cast<uint8_t>(d.wpid & 0xFF);
  // wpid 0x1234 goes out as 0x34, 0x12.
  r.bytes[6] = static_cast<uint8_t>(d.wpid >> 8);
  return r;
}

SimReport SimPairingLock::disconnection(uint8_t slot) { return shortReport(slot, notifDisconnection); }

void SimPairingLock::plan(Step step) {
  // upper_bound puts the new step after every step due at the same time, so steps due together
  // keep their planning order.
  const auto at =
      std::upper_bound(steps.begin(), steps.end(), step, [](const Step& a, const Step& b) { return a.due < b.due; });
  steps.insert(at, step);
}

void SimPairingLock::open(Clock::time_point now, uint8_t seconds, const SimReceiverRegisters& regs, SimOutbox& out) {
  // A device already joined keeps its pending link-up; nothing else of an earlier opening.
  std::erase_if(steps, [](const Step& s) { return s.kind != StepKind::linkUp; });
  lockOpen = true;
  joining = false;
  const uint8_t s = seconds == 0 ? defaultSeconds : seconds;
  // The timeout is seconds times regs.secondMillis, so a profile can shorten a second: with
  // secondMillis 10 and seconds 0, the default 30 gives a timeout 300 ms after now.
  plan({now + s * std::chrono::milliseconds(regs.secondMillis), StepKind::timeout, 0});
  out.push(notice(true, 0));
}

void SimPairingLock::close(uint8_t reason, SimOutbox& out) {
  // A joining device is past the point of no return: only its remaining notices are kept.
  std::erase_if(steps, [](const Step& s) { return s.kind == StepKind::timeout || s.kind == StepKind::joined; });
  lockOpen = false;
  joining = false;
  out.push(notice(false, reason));
}

bool SimPairingLock::switchOn(Clock::time_point now, std::size_t index, const SimReceiverRegisters& regs) {
  if (!lockOpen || joining || index >= regs.inReach.size()) return false;
  joining = true;
  // The device joins one stepMillis later; if the timeout runs first, it erases this step and the
  // device stays in reach.
  plan({now + std::chrono::milliseconds(regs.stepMillis), StepKind::joined, static_cast<uint8_t>(index)});
  return true;
}

std::optional<SimPairingLock::Clock::time_point> SimPairingLock::nextDue() const {
  if (steps.empty()) return std::nullopt;
  return steps.front().due;
}

void SimPairingLock::advance(Clock::time_point now, std::map<uint8_t, SimDevice>& devices, SimReceiverRegisters& regs,
                             SimOutbox& out) {
  // Each step sends at most one report.
  while (!steps.empty() && steps.front().due <= now && out.items().size() < SimOutbox::capacity) {
    const Step s = steps.front();
    // The step is removed before it is handled, because the timeout and join() both edit steps
    // while running.
    steps.erase(steps.begin());
    switch (s.kind) {
      case StepKind::timeout:
        if (!lockOpen) break;
        // A timeout cancels a pending join, so the candidate stays in inReach.
        std::erase_if(steps, [](const Step& p) { return p.kind == StepKind::joined; });
        lockOpen = false;
        joining = false;
        out.push(notice(false, SimLockReason::timeout));
        break;
      case StepKind::joined:
        join(s, devices, regs, out);
        break;
      case StepKind::lockClosed:
        out.push(notice(false, SimLockReason::none));
        break;
      case StepKind::connected:
      case StepKind::linkUp: {
        // Unless the device was unpaired meanwhile.
        auto it = devices.find(s.value);
        if (it == devices.end()) break;
        const bool up = s.kind == StepKind::linkUp;
        // Only the link-up step wakes the device that join() left asleep; from then on it answers.
        if (up) it->second.state().asleep = false;
        out.push(connection(regs, it->second.state(), up));
        break;
      }
    }
  }
}

void SimPairingLock::join(const Step& s, std::map<uint8_t, SimDevice>& devices, SimReceiverRegisters& regs,
                          SimOutbox& out) {
  joining = false;
  // A join that finds the lock closed, or its index past the end of inReach, closes nothing and
  // sends nothing; joining is cleared in either case.
  if (!lockOpen || s.value >= regs.inReach.size()) return;
  std::erase_if(steps, [](const Step& p) { return p.kind == StepKind::timeout; });
  lockOpen = false;
  const SimLockDevice candidate = regs.inReach[s.value];
  // A candidate with a lockError closes the lock with that code and stays in inReach.
  if (candidate.lockError != 0) {
    out.push(notice(false, candidate.lockError));
    return;
  }
  // Takes the first gap from firstSlot up: if the first two slots are taken and the third is free,
  // the device gets the third.
  uint8_t slot = HIDPP::firstSlot;
  while (slot <= regs.maxDevices && devices.count(slot) != 0) ++slot;
  if (slot > regs.maxDevices) {
    out.push(notice(false, SimLockReason::tooManyDevices));
    return;
  }
  DeviceProfile joined = candidate.device;
  joined.slot = slot;
  joined.asleep = true;  // no link yet: it answers once the link is up
  SimPairingRecord record = candidate.record;
  record.slot = slot;
  regs.setRecord(record);
  regs.inReach.erase(regs.inReach.begin() + s.value);
  const auto added = devices.insert_or_assign(slot, SimDevice(std::move(joined))).first;
  const auto step = std::chrono::milliseconds(regs.stepMillis);
  // The profile chooses the order: either the link-down 0x41 now and the closing 0x4A one step
  // later, or the closing 0x4A now and the link-down 0x41 one step later. With stepMillis 100, a
  // join due at t plans t+100 and the link-up at t+200.
  if (regs.connectionBeforeLockClose) {
    out.push(connection(regs, added->second.state(), false));
    plan({s.due + step, StepKind::lockClosed, 0});
  } else {
    out.push(notice(false, SimLockReason::none));
    plan({s.due + step, StepKind::connected, slot});
  }
  plan({s.due + 2 * step, StepKind::linkUp, slot});
}

}  // namespace pelmarik

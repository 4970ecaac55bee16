/*
 * Turns one HID++ output report into the frames it causes. Each report is logged, filtered for
 * what the receiver ignores, then either handled by the first matching scripted fault or routed by
 * device index to a receiver register or to a paired device's features. SimFrames builds every
 * answer from the request header, so bytes 1-3 echo back. Model state lives under `mutex`. The
 * pairing timer thread waits on `timerMutex` and runs each step that falls due through emit, like
 * a scripted event, then re-arms from the Bolt and lock schedules; the destructor stops it and
 * joins it.
 */
#include "PelmarikSim/VirtualReceiver.h"

#include <algorithm>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimRegister.h"

namespace pelmarik {

namespace {

constexpr uint8_t receiverIndex = HIDPP::receiverDeviceIndex;

// Any ID other than the long one gets the short length.
std::size_t lengthFor(uint8_t reportID) {
  return reportID == HIDPP::longReportID ? static_cast<std::size_t>(HIDPP::longLength)
                                         : static_cast<std::size_t>(HIDPP::shortLength);
}

// The ID and the exact length must both match: a 0x10 report of 20 bytes is not a request.
bool isHidppRequest(std::span<const uint8_t> r) {
  if (r.size() < 4) return false;
  return (r[0] == HIDPP::shortReportID && r.size() == static_cast<std::size_t>(HIDPP::shortLength)) ||
         (r[0] == HIDPP::longReportID && r.size() == static_cast<std::size_t>(HIDPP::longLength));
}

// Byte 2 in the range set-short to get-long is read as a register sub-ID. In a 2.0 request the
// same byte is a feature index, so this one test separates the two kinds of request.
bool isRegisterAccess(uint8_t byte2) {
  return byte2 >= HIDPP::subSetShortRegister && byte2 <= HIDPP::subGetLongRegister;
}

// Starts from a zero-filled report, copies bytes 1-3 from `head` and puts the result from byte 4
// on, cut to fit. A long report holds 16 result bytes and a short one 3, so a longer answer is
// truncated.
SimReport withAnswer(uint8_t reportID, std::span<const uint8_t> head, const SimAnswer& answer) {
  SimReport r = SimReport::zeroed(reportID, lengthFor(reportID));
  r.bytes[1] = head[1];
  r.bytes[2] = head[2];
  r.bytes[3] = head[3];
  std::size_t room = r.size - 4;
  std::copy_n(answer.bytes.begin(), std::min<std::size_t>(answer.size, room), r.bytes.begin() + 4);
  return r;
}

}  // namespace

namespace SimFrames {

SimReport reply(std::span<const uint8_t> request, const SimAnswer& answer) {
  return withAnswer(request[0], request, answer);
}

// The 1.0 form is always a short report and the 2.0 form always long, whatever the request's ID.
// The request's bytes 2 and 3 move to bytes 3 and 4, and byte 2 becomes the error marker.
SimReport error(std::span<const uint8_t> request, SimErrorForm form, uint8_t code) {
  const bool hidpp10 = form == SimErrorForm::hidpp10;
  SimReport r = SimReport::zeroed(hidpp10 ? HIDPP::shortReportID : HIDPP::longReportID,
                                  lengthFor(hidpp10 ? HIDPP::shortReportID : HIDPP::longReportID));
  r.bytes[1] = request[1];
  r.bytes[2] = hidpp10 ? HIDPP::errorReplyHIDPP10 : HIDPP::errorReplyHIDPP20;
  r.bytes[3] = request[2];
  r.bytes[4] = request[3];
  r.bytes[5] = code;
  return r;
}

void foreignTraffic(std::span<const uint8_t> request, uint8_t code, SimOutbox& out) {
  const auto like = [&](uint8_t byte2, uint8_t byte3) {
    return std::array<uint8_t, 4>{request[0], request[1], byte2, byte3};
  };
  const SimAnswer blank = SimAnswer::reply({});
  // A register access yields an error for the next address, an error for the same address under
  // the other width, and a blank reply for the next address. The address wraps, so 0xFF is
  // followed by 0x00.
  if (request[1] == receiverIndex && isRegisterAccess(request[2])) {
    const uint8_t nextRegister = static_cast<uint8_t>(request[3] + 1);
    out.push(error(like(request[2], nextRegister), SimErrorForm::hidpp10, code));
    const uint8_t otherAccess = static_cast<uint8_t>(request[2] ^ 0x02);  // short <-> long
    out.push(error(like(otherAccess, request[3]), SimErrorForm::hidpp10, code));
    out.push(reply(like(request[2], nextRegister), blank));
    return;
  }
  // The kernel's driver asks with software ID 1.
  const uint8_t swID = request[3] & 0x0F;
  // The other software ID always differs from the request's: 1 becomes 2, and anything else
  // becomes 1.
  const uint8_t othersSwID = swID == 0x01 ? 0x02 : 0x01;
  const auto byte3 = static_cast<uint8_t>((request[3] & 0xF0) | othersSwID);
  // The function nibble goes up by one and the requester's software ID is kept: 0x1A becomes 0x2A,
  // and function 0xF wraps to 0.
  const auto nextFunction = static_cast<uint8_t>(((request[3] + 0x10) & 0xF0) | swID);
  out.push(error(like(request[2], byte3), SimErrorForm::hidpp20, code));
  out.push(error(like(request[2], nextFunction), SimErrorForm::hidpp10, code));
  out.push(reply(like(request[2], byte3), blank));
}

}  // namespace SimFrames

// `identity` is a copy without devices, pairing and registers. The lambda reads `profile` before
// `state` moves from it, which holds because identity is declared before state.
VirtualReceiver::VirtualReceiver(ReceiverProfile profile)
    : identity([&] {
        ReceiverProfile id = profile;
        id.devices.clear();
        id.pairing = {};
        id.registers = {};
        return id;
      }()),
      state(std::move(profile)) {}

std::string VirtualReceiver::identityJSON() const { return pelmarik::identityJSON(identity); }

// The flag is set under timerMutex before the notify, so a waiting timer sees it when it wakes;
// the join also waits for an emit in progress.
VirtualReceiver::~VirtualReceiver() {
  {
    MutexLock lock(timerMutex);
    timerStopping = true;
  }
  timerWake.notify_all();
  if (timerThread.joinable()) timerThread.join();
}

void VirtualReceiver::handleOutputReport(std::span<const uint8_t> report, SimOutbox& out) {
  MutexLock lock(mutex);
  // Gives the whole request one time, and re-arming afterwards picks up any pairing step the
  // request planned.
  state.now = std::chrono::steady_clock::now();
  handleOutputReportLocked(report, out);
  armTimerLocked();
}

void VirtualReceiver::handleOutputReportLocked(std::span<const uint8_t> report, SimOutbox& out) {
  // Every report is logged, even one dropped just below. The slot is the count modulo 256, so the
  // oldest entry is overwritten once the log is full.
  requestLog[requestsReceived % requestLogCapacity] = SimReport::from(report);
  ++requestsReceived;
  if (!isHidppRequest(report)) return;
  // A mouse over Bluetooth takes long reports only and has no receiver registers.
  if (state.profile.isBluetooth() && (report[0] != HIDPP::longReportID || isRegisterAccess(report[2]))) return;

  SimFault* hit = matchingFaultLocked(report);
  if (!hit) {
    answerLocked(report, out);
    return;
  }
  // A copy, because the erase on the next line would leave `hit` dangling. A count of 0 means
  // unlimited; a count of 2 fires twice and then the fault is removed.
  const SimFault fault = *hit;
  if (fault.count > 0 && --hit->count == 0) faults.erase(faults.begin() + (hit - faults.data()));

  switch (fault.action) {
    case SimFault::Action::noReply:
      return;
    case SimFault::Action::errorReply:
      out.push(SimFrames::error(report, fault.errorForm, fault.errorCode));
      return;
    case SimFault::Action::lateReply:
    case SimFault::Action::wrongFunctionFirst:
    // These three faults build the normal answer into a side outbox first, then send each of its
    // frames with the fault's delay added.
    case SimFault::Action::foreignTrafficFirst: {
      if (fault.action == SimFault::Action::foreignTrafficFirst)
        SimFrames::foreignTraffic(report, fault.errorCode, out);
      SimOutbox normal;
      answerLocked(report, normal);
      bool first = true;
      for (const SimOutput& o : normal.items()) {
        // Before the first true frame only, a copy whose function nibble is raised by one goes out
        // at the normal delay.
        if (first && fault.action == SimFault::Action::wrongFunctionFirst) {
          SimReport wrong = o.report;
          const uint8_t fn = static_cast<uint8_t>(((wrong.bytes[3] >> 4) + 1) & 0x0F);
          wrong.bytes[3] = static_cast<uint8_t>(fn << 4 | (wrong.bytes[3] & 0x0F));
          out.push(wrong, o.delay);
        }
        first = false;
        out.push(o.report, o.delay + fault.delay);
      }
      return;
    }
  }
}

// Returns the first fault in insertion order whose set criteria all match; an unset criterion
// matches anything. For a register access the function is the whole of byte 3 (the address),
// otherwise its high nibble.
SimFault* VirtualReceiver::matchingFaultLocked(std::span<const uint8_t> r) {
  for (SimFault& f : faults) {
    if (f.deviceIndex && *f.deviceIndex != r[1]) continue;
    if (f.featureIndex && *f.featureIndex != r[2]) continue;
    if (f.function) {
      const uint8_t fn = isRegisterAccess(r[2]) ? r[3] : static_cast<uint8_t>(r[3] >> 4);
      if (*f.function != fn) continue;
    }
    return &f;
  }
  return nullptr;
}

void VirtualReceiver::answerLocked(std::span<const uint8_t> report, SimOutbox& out) {
  // Parameters run from byte 4, at most 16, into a zeroed buffer: a short request gives 3 bytes,
  // so a handler reading further sees 0.
  std::array<uint8_t, 16> paramBytes{};
  std::copy_n(report.begin() + 4, std::min<std::size_t>(report.size() - 4, paramBytes.size()), paramBytes.begin());
  SimParams params(paramBytes);
  const uint8_t deviceIndex = report[1];

  if (state.isDirectDevice()) {
    // A directly attached device answers only as itself.
    if (deviceIndex == receiverIndex) answerDeviceLocked(*state.device(receiverIndex), report, params, out);
    return;
  }
  if (deviceIndex == receiverIndex) {
    answerReceiverLocked(report, params, out);
    return;
  }
  // A device index outside the slot range gets no answer at all.
  if (deviceIndex < HIDPP::firstSlot || deviceIndex > HIDPP::lastSlot) return;
  SimDevice* device = state.device(deviceIndex);
  if (!device) {
    // An empty slot: the receiver itself refuses at once.
    out.push(SimFrames::error(report, SimErrorForm::hidpp10, SimError10::unknownDevice));
    return;
  }
  answerDeviceLocked(*device, report, params, out);
}

void VirtualReceiver::answerReceiverLocked(std::span<const uint8_t> report, SimParams params, SimOutbox& out) {
  const uint8_t sub = report[2];
  if (!isRegisterAccess(sub)) {
    // A receiver speaks HID++ 1.0 only; a 2.0 request (the ping included) is an unknown sub-ID.
    out.push(SimFrames::error(report, SimErrorForm::hidpp10, SimError10::invalidSubID));
    return;
  }
  const SimRegister* reg = simRegisterFor(report[3]);
  if (!reg) {
    out.push(SimFrames::error(report, SimErrorForm::hidpp10, SimError10::invalidAddress));
    return;
  }
  SimOutbox events;
  // Reset before every access, so only a register that sets it sends its events ahead of the
  // reply; otherwise they follow it.
  state.eventsBeforeReply = false;
  SimAnswer answer = reg->access(state, sub, params, events);
  if (state.eventsBeforeReply) {
    for (const SimOutput& e : events.items()) out.push(e.report, e.delay);
    events.clear();
  }
  switch (answer.kind) {
    case SimAnswer::Kind::silent:
      break;
    case SimAnswer::Kind::error:
      out.push(SimFrames::error(report, SimErrorForm::hidpp10, answer.errorCode));
      break;
    case SimAnswer::Kind::reply:
      // A get-long reply goes out long and every other sub-ID short, whatever the request's ID.
      out.push(
          withAnswer(sub == HIDPP::subGetLongRegister ? HIDPP::longReportID : HIDPP::shortReportID, report, answer));
      break;
  }
  for (const SimOutput& e : events.items()) out.push(e.report, e.delay);
}

void VirtualReceiver::answerDeviceLocked(SimDevice& device, std::span<const uint8_t> report, SimParams params,
                                         SimOutbox& out) {
  // A sleeping device stays silent, with no error. The function is the high nibble of byte 3.
  if (device.state().asleep) return;
  SimAnswer answer = device.handleFeatureRequest(report[2], static_cast<uint8_t>(report[3] >> 4), params);
  switch (answer.kind) {
    case SimAnswer::Kind::silent:
      break;
    case SimAnswer::Kind::error:
      out.push(SimFrames::error(report, SimErrorForm::hidpp20, answer.errorCode));
      break;
    case SimAnswer::Kind::reply:
      out.push(SimFrames::reply(report, answer));
      break;
  }
}

void VirtualReceiver::addFault(const SimFault& fault) {
  MutexLock lock(mutex);
  // Appended, so an earlier fault wins whenever both match a request.
  faults.push_back(fault);
}

void VirtualReceiver::clearFaults() {
  MutexLock lock(mutex);
  faults.clear();
}

bool VirtualReceiver::updateDevice(uint8_t slot, const std::function<void(DeviceProfile&)>& edit) {
  MutexLock lock(mutex);
  SimDevice* device = state.device(slot);
  if (!device) return false;
  // `edit` runs with the lock held; for an empty slot it is never called.
  edit(device->state());
  return true;
}

std::optional<DeviceProfile> VirtualReceiver::deviceState(uint8_t slot) const {
  MutexLock lock(mutex);
  auto it = state.devices.find(slot);
  if (it == state.devices.end()) return std::nullopt;
  return it->second.state();
}

std::array<uint8_t, 3> VirtualReceiver::notificationFlags() const {
  MutexLock lock(mutex);
  return state.notificationFlags;
}

void VirtualReceiver::armTimerLocked() {
  // The due time is the earlier of the Bolt and lock plans, and either may be empty. An unchanged
  // due time returns without waking the thread.
  auto due = state.bolt.nextDue();
  if (const auto lockDue = state.lock.nextDue(); lockDue && (!due || *lockDue < *due)) due = lockDue;
  {
    MutexLock timerLock(timerMutex);
    if (timerDue == due) return;
    timerDue = due;
  }
  timerWake.notify_all();
  // The thread is started once, the first time a step is planned; after that, re-arming only
  // notifies it.
  if (due && !timerThread.joinable()) timerThread = std::thread([this] { runTimer(); });
}

void VirtualReceiver::runTimer() {
  MutexLock timerLock(timerMutex);
  while (!timerStopping) {
    if (!timerDue) {
      timerWake.wait(timerLock);
      continue;
    }
    if (const auto due = *timerDue; std::chrono::steady_clock::now() < due) {
      // A copy: the wait reads its deadline again after letting go of the lock, while
      // another thread may re-arm the timer.
      timerWake.wait_until(timerLock, due);
      continue;
    }
    // The due time is cleared and timerMutex released before emit, because emit takes mutex and
    // armTimerLocked then takes timerMutex after it; holding timerMutex here would reverse that
    // order.
    timerDue.reset();
    timerLock.unlock();
    emit([this](SimOutbox& out) {
      mutex.assertHeld();
      const auto now = std::chrono::steady_clock::now();
      state.bolt.advance(now, state.devices, out);
      state.lock.advance(now, state.devices, state.profile.registers, out);
      armTimerLocked();
      return SimEventOutcome::sent;
    });
    timerLock.lock();
  }
}

SimEventOutcome VirtualReceiver::pairingKey(uint8_t event) {
  return emit([&](SimOutbox& out) {
    mutex.assertHeld();
    const auto now = std::chrono::steady_clock::now();
    // A refused key event returns before the air is advanced or the timer touched.
    if (!state.bolt.keyEvent(now, event)) return SimEventOutcome::unchanged;
    state.bolt.advance(now, state.devices, out);
    armTimerLocked();
    return SimEventOutcome::sent;
  });
}

SimEventOutcome VirtualReceiver::switchOnDevice(std::size_t index) {
  return emit([&](SimOutbox& out) {
    mutex.assertHeld();
    const auto now = std::chrono::steady_clock::now();
    // A refused switch-on leaves the lock's schedule as it was.
    if (!state.lock.switchOn(now, index, state.profile.registers)) return SimEventOutcome::unchanged;
    state.lock.advance(now, state.devices, state.profile.registers, out);
    armTimerLocked();
    return SimEventOutcome::sent;
  });
}

bool VirtualReceiver::pairingLockOpen() const {
  MutexLock lock(mutex);
  return state.lock.isOpen();
}

void VirtualReceiver::updateRegisters(const std::function<void(SimReceiverRegisters&)>& edit) {
  MutexLock lock(mutex);
  edit(state.profile.registers);
}

SimReceiverRegisters VirtualReceiver::registersState() const {
  MutexLock lock(mutex);
  return state.profile.registers;
}

void VirtualReceiver::updatePairing(const std::function<void(SimPairingProfile&)>& edit) {
  MutexLock lock(mutex);
  edit(state.bolt.profile());
}

SimPairingProfile VirtualReceiver::pairingState() const {
  MutexLock lock(mutex);
  return state.bolt.profile();
}

std::vector<SimReport> VirtualReceiver::recentRequests() const {
  MutexLock lock(mutex);
  std::vector<SimReport> out;
  const uint64_t n = std::min<uint64_t>(requestsReceived, requestLogCapacity);
  // Oldest first: with 300 received, n is 256 and indices 44 to 299 map to slots i % 256.
  for (uint64_t i = requestsReceived - n; i < requestsReceived; ++i) out.push_back(requestLog[i % requestLogCapacity]);
  return out;
}

uint64_t VirtualReceiver::requestCount() const {
  MutexLock lock(mutex);
  return requestsReceived;
}

}  // namespace pelmarik

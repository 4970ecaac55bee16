// VirtualReceiver: the byte-level model of a Logitech receiver (or of a directly attached
// device) with its paired HID++ 2.0 devices. One output report in, the replies and
// notifications it causes out, each with a delay relative to the reply latency. Scripted
// device events (battery, sleep and wake, presses, motion) go to the subscribed sinks,
// which are the transports serving this receiver. No I/O here: SimHidTransport and
// ReportSocketServer add delivery and latency. The one clock is the pairing air's (Bolt
// scans and pairings, the older receivers' pairing lock): a timer thread, started when
// one first plans ahead, sends what is due to the sinks like a scripted event.
// Thread-safe: the model and its test controls share one lock.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "PelmarikCore/Support/Mutex.h"
#include "PelmarikSim/ReceiverProfile.h"
#include "PelmarikSim/SimFault.h"
#include "PelmarikSim/SimReceiverState.h"
#include "PelmarikSim/SimReport.h"

namespace pelmarik {

// What a scripted device event did. Only `sent` put reports on the wire.
enum class SimEventOutcome : uint8_t {
  sent,
  unchanged,    // already in that state (asleep, awake, held, released): nothing to report
  noDevice,     // no device in that slot
  asleep,       // a sleeping device sends nothing (a battery change is still stored)
  noFeature,    // nothing reports it: the device lacks the feature, or a directly attached
                // device has no receiver to report its link (the change is still stored)
  notDiverted,  // the control is not diverted (for motion: none held with raw XY diverted);
                // the device reports it natively, not over HID++
};
std::string_view describe(SimEventOutcome outcome);

class VirtualReceiver {
 public:
  explicit VirtualReceiver(ReceiverProfile profile);
  ~VirtualReceiver();  // stops the pairing timer

  VirtualReceiver(const VirtualReceiver&) = delete;
  VirtualReceiver& operator=(const VirtualReceiver&) = delete;

  int vendorID() const { return identity.vendorID; }
  int productID() const { return identity.productID; }
  const std::string& productName() const { return identity.product; }
  int usagePage() const { return identity.usagePage; }
  // The report socket's first packet.
  std::string identityJSON() const;

  // The model. Reports of another ID or length than a short (0x10, 7 bytes) or long
  // (0x11, 20 bytes) HID++ report are ignored, as are requests nobody answers; a mouse
  // over Bluetooth ignores short reports and register requests as well.
  void handleOutputReport(std::span<const uint8_t> report, SimOutbox& out);
  // As above, handing each answer to `post` before any device event can be emitted, so a
  // request's reply is queued ahead of the notifications it sets off. The transports use this.
  void handleOutputReport(std::span<const uint8_t> report, const std::function<void(const SimOutput&)>& post);

  // --- scripted device events (tests and the pelmarik-sim control) ---
  // Notifications come from the device's slot (0xFF for a directly attached device) with
  // software ID 0 and the index of the reporting feature in that device.
  //
  // Battery change: stores percent and charging status code (0 discharging, 1 charging,
  // 2 almost full, 3 full, 4 slow charge) and sends 0x1004 event 0, or 0x1000 event 0
  // for a device with only the older feature.
  SimEventOutcome setBattery(uint8_t slot, uint8_t percent, uint8_t status);
  // Sleep: the device stops answering; the receiver reports the link lost (0x41, bit 6
  // of byte 4 set). Held controls are let go.
  SimEventOutcome sleep(uint8_t slot);
  // Wake: the receiver reports the link up (0x41), then the device sends 0x1D4B event 0
  // (reconnection) if it has the feature. Like a real device after a reconnection it has
  // forgotten every diversion, so the host must divert again.
  SimEventOutcome wake(uint8_t slot);
  // sleep() or wake(); false only when no device sits in that slot.
  bool setAsleep(uint8_t slot, bool asleep);
  // A press or release of a diverted control: 0x1B04 event 0 with the held diverted
  // controls (at most four, in pressing order; none = all released). `release` without
  // a control lets go of all of them.
  SimEventOutcome press(uint8_t slot, uint16_t cid);
  SimEventOutcome release(uint8_t slot, std::optional<uint16_t> cid = std::nullopt);
  // The held diverted controls become exactly `cids` (at most four, in this order) in one
  // report, e.g. two buttons pressed or released together. Every one must be diverted.
  SimEventOutcome hold(uint8_t slot, const std::vector<uint16_t>& cids);
  // Motion while a control diverted with raw XY is held: 0x1B04 event 1, each axis
  // clamped to a signed 16-bit value.
  SimEventOutcome move(uint8_t slot, int dx, int dy);
  // Wheel notches (-16..16, one report each) on a directly attached device's mouse
  // collection: one unit per notch, or the multiplier's units per vertical notch while
  // the 0x2121 wheel is in high-resolution mode, as the hardware counts them. A mouse
  // behind a receiver sends its motion on another interface, which is not modelled.
  SimEventOutcome wheel(uint8_t slot, int notches, bool horizontal);

  // --- Bolt discovery and pairing ---
  // A passkey key event of the device being paired (0 started, 1 key entered, 2 key
  // erased, 3 cleared, 4 complete), as a device with manual entry sends them: sent, or
  // unchanged when no passkey is awaited.
  SimEventOutcome pairingKey(uint8_t event);
  // Edits the live pairing air (devices in reach, their outcomes, entry, pace).
  void updatePairing(const std::function<void(SimPairingProfile&)>& edit);
  SimPairingProfile pairingState() const;

  // --- the pairing lock of a Unifying, Lightspeed or Nano receiver ---
  // The user switches device `index` of the profile's registers.inReach off and on while
  // the lock is open: sent, or unchanged when the lock is closed, no such device is in
  // reach or one is already joining. What follows comes on the lock's own time.
  SimEventOutcome switchOnDevice(std::size_t index);
  bool pairingLockOpen() const;
  // Edits the live register data (devices in reach, notification order, pace).
  void updateRegisters(const std::function<void(SimReceiverRegisters&)>& edit);
  SimReceiverRegisters registersState() const;

  // Where scripted events go: every sink, in subscription order, on the scripting
  // thread, without the model's lock held (a sink may read the model but must not
  // script events). Reports keep their order across concurrent scripts.
  using EventSink = std::function<void(const SimReport& report, std::chrono::microseconds delay)>;
  uint64_t subscribe(EventSink sink);
  // Idempotent; once it returns the sink is not called again.
  void unsubscribe(uint64_t id);

  // --- controls for tests and the CLI ---
  void addFault(const SimFault& fault);
  void clearFaults();
  // Edits a device's live values under the lock; false when the slot is empty.
  bool updateDevice(uint8_t slot, const std::function<void(DeviceProfile&)>& edit);
  std::optional<DeviceProfile> deviceState(uint8_t slot) const;
  std::array<uint8_t, 3> notificationFlags() const;

  // The last output reports received (at most `requestLogCapacity`), oldest first, and
  // how many were received in total.
  static constexpr std::size_t requestLogCapacity = 256;
  std::vector<SimReport> recentRequests() const;
  uint64_t requestCount() const;

 private:
  void handleOutputReportLocked(std::span<const uint8_t> report, SimOutbox& out) REQUIRES(mutex);
  void answerLocked(std::span<const uint8_t> report, SimOutbox& out) REQUIRES(mutex);
  void answerReceiverLocked(std::span<const uint8_t> report, SimParams params, SimOutbox& out) REQUIRES(mutex);
  void answerDeviceLocked(SimDevice& device, std::span<const uint8_t> report, SimParams params, SimOutbox& out)
      REQUIRES(mutex);
  SimFault* matchingFaultLocked(std::span<const uint8_t> report) REQUIRES(mutex);
  // Runs `script` on the model under both locks, then hands what it produced to the sinks.
  // A script is analysed on its own: it starts with mutex.assertHeld().
  SimEventOutcome emit(const std::function<SimEventOutcome(SimOutbox&)>& script) EXCLUDES(emitMutex, mutex);
  // Points the timer at the radio's next planned step, starting it when first needed.
  void armTimerLocked() REQUIRES(mutex) EXCLUDES(timerMutex);
  void runTimer() EXCLUDES(timerMutex, mutex);

  const ReceiverProfile identity;  // identity fields only; immutable
  // Taken before mutex by scripted events, held while the sinks run, so reports of two
  // scripts never interleave and an unsubscribed sink is never called afterwards.
  Mutex emitMutex ACQUIRED_BEFORE(mutex);
  std::map<uint64_t, EventSink> sinks GUARDED_BY(emitMutex);
  uint64_t nextSinkID GUARDED_BY(emitMutex) = 1;
  mutable Mutex mutex;
  SimReceiverState state GUARDED_BY(mutex);
  std::vector<SimFault> faults GUARDED_BY(mutex);
  std::array<SimReport, requestLogCapacity> requestLog GUARDED_BY(mutex){};
  uint64_t requestsReceived GUARDED_BY(mutex) = 0;

  // Taken after mutex (never before it); the timer thread holds it only while waiting.
  Mutex timerMutex ACQUIRED_AFTER(mutex);
  std::condition_variable_any timerWake;
  std::optional<std::chrono::steady_clock::time_point> timerDue GUARDED_BY(timerMutex);
  bool timerStopping GUARDED_BY(timerMutex) = false;
  std::thread timerThread;  // started under mutex, joined by the destructor
};

// Framing helpers shared by the model and tests.
namespace SimFrames {
// Reply to `request` (same report ID, bytes 1-3 echoed) with the answer's result bytes.
SimReport reply(std::span<const uint8_t> request, const SimAnswer& answer);
// Error reply to `request` in the given form.
SimReport error(std::span<const uint8_t> request, SimErrorForm form, uint8_t code);
// What other programs' requests to the same device (or receiver register) get, none of it
// echoing `request`: two error replies (both protocols) and a blank answer.
void foreignTraffic(std::span<const uint8_t> request, uint8_t code, SimOutbox& out);
}  // namespace SimFrames

}  // namespace pelmarik

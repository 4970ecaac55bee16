// SimBoltRadio: the air side of a virtual Logi Bolt receiver: discovery scans that report
// the devices in pairing mode, and pairings that run through lock-open, the passkey
// request, the device's key events and a result. Pure like the rest of the model: every
// call gets the time, and what is due later waits in a plan until advance() is called at
// or after its time (VirtualReceiver's timer does that).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimDevice.h"
#include "PelmarikSim/SimPairingProfile.h"
#include "PelmarikSim/SimReport.h"

namespace pelmarik {

class SimBoltRadio {
 public:
  using Clock = std::chrono::steady_clock;
  using Address = std::array<uint8_t, 6>;

  // Receiver error codes of a failed pairing (byte 4 of 0x54).
  static constexpr uint8_t errorTimeout = HIDPP::boltErrorTimeout;
  static constexpr uint8_t errorPairingFailed = HIDPP::boltErrorFailed;
  // Chosen by this model: every slot is taken.
  static constexpr uint8_t errorNoFreeSlot = 0x05;
  // Steps a device that never enters its passkey is given before the receiver gives up.
  static constexpr int timeoutSteps = 6;

  explicit SimBoltRadio(SimPairingProfile profile);

  // Register 0xC0: a scan of `seconds` (0x53 status 0, the devices' address and name
  // records, each device again later, 0x53 end after the time) or its early end.
  void startDiscovery(Clock::time_point now, uint8_t seconds);
  void stopDiscovery(Clock::time_point now);
  // Register 0xC1: pairing with a device (ends a scan first) or cancelling one.
  void pair(Clock::time_point now, const Address& address);
  void cancelPairing(Clock::time_point now);
  // A passkey key event of the device being paired (0 started, 1 key entered, 2 key
  // erased, 3 cleared, 4 complete); false when no passkey is awaited.
  bool keyEvent(Clock::time_point now, uint8_t event);

  // Sends what is due by `now` into `out` (as far as it has room), in plan order. A
  // successful pairing adds its device to `devices`.
  void advance(Clock::time_point now, std::map<uint8_t, SimDevice>& devices, SimOutbox& out);
  // When advance() has something to do next; absent when nothing is planned.
  std::optional<Clock::time_point> nextDue() const;

  // The live profile (devices leave it once paired); edits apply to what is planned next.
  SimPairingProfile& profile() { return pairingProfile; }
  const SimPairingProfile& profile() const { return pairingProfile; }
  bool scanning() const { return scanActive; }
  bool awaitingPasskey() const { return pairing && pairing->awaitingKeys; }

 private:
  enum class StepKind : uint8_t {
    scanStatus,      // 0x53, value = status (0 scanning, 1 ended)
    advertisement,   // 0x4F address and name records of `address`
    lockOpen,        // 0x54 status 0
    passkeyRequest,  // 0x4D
    key,             // 0x4E, value = key event
    result,          // 0x54 success (value 0) or failure (value = error code)
    cancelled,       // 0x54 ended without an error
  };
  struct Step {
    Clock::time_point due;
    uint64_t order = 0;
    StepKind kind = StepKind::scanStatus;
    uint8_t value = 0;
    Address address{};
  };
  struct Pairing {
    Address address{};
    bool awaitingKeys = false;
    int64_t entered = 0;
  };

  Clock::duration step() const;
  void plan(Clock::time_point due, StepKind kind, uint8_t value = 0, const Address& address = {});
  // Drops the planned steps of a scan (or of a pairing).
  void dropSteps(bool discovery);
  static bool isDiscoveryStep(StepKind kind);
  // Keys or clicks the device's passkey takes.
  static int64_t passkeyLength(const SimPairableDevice& device);
  // The error code (0 = success) of a passkey entry that just completed.
  uint8_t verdict(const SimPairableDevice* device, int64_t entered) const;

  // Follow-up steps are planned from the step's own time, so a late timer keeps the pace.
  void send(const Step& step, std::map<uint8_t, SimDevice>& devices, SimOutbox& out);
  void sendResult(uint8_t error, std::map<uint8_t, SimDevice>& devices, SimOutbox& out);

  SimPairingProfile pairingProfile;
  std::vector<Step> plannedSteps;  // in (due, order) order
  uint64_t nextOrder = 0;
  uint16_t nextKey = 1;  // fragment key of the next advertisement
  bool scanActive = false;
  std::optional<Pairing> pairing;
};

}  // namespace pelmarik

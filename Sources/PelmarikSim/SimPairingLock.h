// SimPairingLock: the pairing lock of a Unifying, Lightspeed or Nano receiver (register
// 0xB2 and notification 0x4A). Opened for some seconds, it takes the first device the
// user switches off and on (SimReceiverRegisters::inReach): the device's 0x41 with the
// link not yet up and the lock's closing 0x4A (in the profile's order), then the 0x41
// with the link up. It closes with a reason on failure, on a full receiver and on its
// timeout. Pure like SimBoltRadio: every call gets the time, and what is due later
// waits in a plan until advance() is called at or after its time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "PelmarikSim/SimDevice.h"
#include "PelmarikSim/SimReceiverRegisters.h"
#include "PelmarikSim/SimReport.h"

namespace pelmarik {

namespace SimLockReason {
inline constexpr uint8_t none = 0x00;
inline constexpr uint8_t timeout = 0x01;
inline constexpr uint8_t tooManyDevices = 0x03;
}  // namespace SimLockReason

class SimPairingLock {
 public:
  using Clock = std::chrono::steady_clock;

  // A timeout of 0 seconds opens the lock for this long.
  static constexpr uint8_t defaultSeconds = 30;

  // The 0x4A report: lock open or closed with a reason.
  static SimReport notice(bool open, uint8_t reason);
  // The 0x41 (link up or not) or 0x40 (unpaired) report of a paired device.
  static SimReport connection(const SimReceiverRegisters& regs, const DeviceProfile& device, bool linkUp);
  static SimReport disconnection(uint8_t slot);

  // Opens (or opens again, with a new timeout) and puts the lock's 0x4A in `out`.
  void open(Clock::time_point now, uint8_t seconds, const SimReceiverRegisters& regs, SimOutbox& out);
  // The host closes it: the 0x4A with `reason`, whether it was open or not.
  void close(uint8_t reason, SimOutbox& out);
  bool isOpen() const { return lockOpen; }

  // The user switches device `index` of inReach off and on: false when the lock is closed,
  // no such device is in reach, or a device is already joining.
  bool switchOn(Clock::time_point now, std::size_t index, const SimReceiverRegisters& regs);

  // Sends what is due by `now` into `out`, in plan order; a device that joins moves from
  // inReach to `devices` with its record.
  void advance(Clock::time_point now, std::map<uint8_t, SimDevice>& devices, SimReceiverRegisters& regs,
               SimOutbox& out);
  std::optional<Clock::time_point> nextDue() const;

 private:
  enum class StepKind : uint8_t {
    timeout,     // the lock runs out
    joined,      // value = index in inReach: the device joins (or the lock closes failing)
    lockClosed,  // the closing 0x4A of a successful pairing
    connected,   // value = slot: its 0x41 with the link not yet up
    linkUp,      // value = slot: its 0x41 with the link up; it answers from now on
  };
  struct Step {
    Clock::time_point due;
    StepKind kind = StepKind::timeout;
    uint8_t value = 0;
  };

  void plan(Step step);
  void join(const Step& s, std::map<uint8_t, SimDevice>& devices, SimReceiverRegisters& regs, SimOutbox& out);

  bool lockOpen = false;
  bool joining = false;
  std::vector<Step> steps;  // by due time, then planning order
};

}  // namespace pelmarik

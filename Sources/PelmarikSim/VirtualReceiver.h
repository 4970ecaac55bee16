// VirtualReceiver: the byte-level model of a Logitech receiver (or of a directly attached
// device) with its paired HID++ 2.0 devices. One output report in, the replies and
// notifications it causes out, each with a delay relative to the reply latency. No clock
// and no I/O here: SimHidTransport and ReportSocketServer add delivery and timing.
// Thread-safe: the model and its test controls share one lock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "PelmarikSim/ReceiverProfile.h"
#include "PelmarikSim/SimFault.h"
#include "PelmarikSim/SimReceiverState.h"
#include "PelmarikSim/SimReport.h"

namespace pelmarik {

class VirtualReceiver {
 public:
  explicit VirtualReceiver(ReceiverProfile profile);

  VirtualReceiver(const VirtualReceiver&) = delete;
  VirtualReceiver& operator=(const VirtualReceiver&) = delete;

  int vendorID() const { return identity_.vendorID; }
  int productID() const { return identity_.productID; }
  const std::string& productName() const { return identity_.product; }
  int usagePage() const { return identity_.usagePage; }
  // The report socket's first packet.
  std::string identityJSON() const;

  // The model. Reports of another ID or length than a short (0x10, 7 bytes) or long
  // (0x11, 20 bytes) HID++ report are ignored, as are requests nobody answers.
  void handleOutputReport(std::span<const uint8_t> report, SimOutbox& out);

  // --- controls for tests and the CLI ---
  // False when no device sits in that slot.
  bool setAsleep(uint8_t slot, bool asleep);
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
  void answerLocked(std::span<const uint8_t> report, SimOutbox& out);
  void answerReceiverLocked(std::span<const uint8_t> report, SimParams params, SimOutbox& out);
  void answerDeviceLocked(SimDevice& device, std::span<const uint8_t> report, SimParams params, SimOutbox& out);
  SimFault* matchingFaultLocked(std::span<const uint8_t> report);

  const ReceiverProfile identity_;  // identity fields only; immutable
  mutable std::mutex mutex_;
  SimReceiverState state_;
  std::vector<SimFault> faults_;
  std::array<SimReport, requestLogCapacity> requestLog_{};
  uint64_t requestCount_ = 0;
};

// Framing helpers shared by the model and tests.
namespace SimFrames {
// Reply to `request` (same report ID, bytes 1-3 echoed) with the answer's result bytes.
SimReport reply(std::span<const uint8_t> request, const SimAnswer& answer);
// Error reply to `request` in the given form.
SimReport error(std::span<const uint8_t> request, SimErrorForm form, uint8_t code);
}  // namespace SimFrames

}  // namespace pelmarik

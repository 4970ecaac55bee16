#pragma once
// LogitechHIDClient: the one component that talks HID++ to the receiver's vendor
// interface (and to the mouse behind it). It owns the HidTransport, runs one request at a
// time under ioLock, matches replies on the transport's listening thread (the HID input
// thread) and delivers device events to the engine on the serial "notify" queue.
//
// Locks, in the only order they are ever nested: ioLock -> responseMutex, and
// ioLock -> eventTableLock. boltLock is never held together with ioLock. The input
// thread never takes ioLock, and never holds responseMutex and eventTableLock at once.
//
// Own it through std::shared_ptr (deliveries on the notify queue hold it weakly).

#include "PelmarikCore/HIDPlusPlus/BoltPairingState.h"
#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikCore/HIDPlusPlus/HidTransport.h"
#include "PelmarikCore/HIDPlusPlus/MouseHardwareInfo.h"
#include "PelmarikCore/Settings/MouseSettings.h"
#include "PelmarikCore/Settings/WheelMode.h"
#include "PelmarikCore/Support/SerialQueue.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace pelmarik {

class LogitechHIDClient : public std::enable_shared_from_this<LogitechHIDClient> {
 public:
  using Seconds = std::chrono::duration<double>;

  // Waits of one exchange: feature reads and writes, the root ping, receiver registers.
  static constexpr Seconds featureTimeout{0.45};
  static constexpr Seconds pingTimeout{0.3};
  static constexpr Seconds registerTimeout{0.4};
  // Largest input report accepted; HID++ reports are 7 or 20 bytes.
  static constexpr size_t maxReportLength = 64;

  // An empty opener means no device can ever be opened.
  explicit LogitechHIDClient(HidTransportOpener opener = {});
  ~LogitechHIDClient();  // close()

  LogitechHIDClient(const LogitechHIDClient&) = delete;
  LogitechHIDClient& operator=(const LogitechHIDClient&) = delete;

  // ---- Callbacks (set by the engine before the first probe; run on the notify queue) ----
  std::function<void()> onDeviceReconnect;
  std::function<void(int64_t percent, std::string status)> onBatteryUpdate;
  std::function<void(std::set<uint16_t> heldCIDs)> onDivertedButtonsChanged;
  std::function<void(int64_t dx, int64_t dy)> onDivertedRawXY;
  std::function<void(BoltPairingState state)> onBoltPairingStateChanged;

  // ---- Probe and telemetry (each takes ioLock) -------------------------------------------
  MouseHardwareInfo connectAndProbe();
  MouseHardwareInfo refreshTelemetry();
  MouseHardwareInfo currentInfo() const;  // no I/O

  // ---- Hardware setting writes (each takes ioLock; false when no mouse is bound) --------
  bool setDPI(int64_t dpi);
  bool setWheelMode(WheelMode mode, int64_t smartShiftThreshold, int64_t torquePercent);
  bool setHiResScroll(bool enabled);

  // ---- Button diversion (each takes ioLock) ----------------------------------------------
  bool applyButtonDiversions(const MouseSettings& settings);
  // Releases every control this client diverted; true when none is left diverted.
  bool restoreAllControlDiversions();

  // ---- Bolt pairing ----------------------------------------------------------------------
  BoltPairingState currentBoltPairingState() const;  // copy taken under boltLock

  // ---- Transport ---------------------------------------------------------------------------
  // Releases the diversions, then the interface. Idempotent; the next probe opens again.
  void close();

  // Everything the input thread receives goes through here: reply matching first, then
  // the notification stage. Public so the fuzz target drives exactly what the device can.
  void handleIncomingReport(std::span<const uint8_t> report);

 private:
  friend struct LogitechHIDClientTestAccess;

  // The awaited feature reply: device index, feature index and byte 3 of the request.
  struct PendingMatch {
    uint8_t devIdx = 0;
    uint8_t featIdx = 0;
    uint8_t funcSw = 0;
  };
  using RawMatcher = std::function<bool(std::span<const uint8_t>)>;

  // Discovery fragments of one Bolt scan key.
  struct PartialDiscovery {
    uint8_t kind = 0;
    std::string addrHex;
    uint8_t auth = 0;
    std::optional<std::string> name;
  };

  // ---- Transport and request matching (LogitechHIDClientTransport.cpp) -------------------
  // Opens a receiver through the opener and starts listening. ioLock held.
  bool openVendorDevice();
  // True when an interface is open and still attached; drops one that went away, so the
  // next open finds the receiver again after an unplug. ioLock held.
  bool deviceOpenLocked();
  // One HID++ 2.0 feature exchange as a long report; the reply (maybe an error reply) or
  // absent on send failure / time-out. ioLock held.
  std::optional<std::vector<uint8_t>> sendFeatureRequestLocked(uint8_t slot, uint8_t featureIndex,
                                                               uint8_t function,
                                                               std::span<const uint8_t> params,
                                                               Seconds timeout);
  // Index of a feature in the device at `slot`; 0 means "not present". ioLock held.
  std::optional<uint8_t> queryFeatureIndexLocked(uint8_t slot, uint16_t featureID);
  // One HID++ 1.0 register exchange with the receiver; the caller checks byte 2 for the
  // error marker. ioLock held.
  std::optional<std::vector<uint8_t>> sendReceiverRegLocked(uint8_t reportID, uint8_t sub, uint8_t reg,
                                                            std::span<const uint8_t> params,
                                                            Seconds timeout);
  // Sends `packet`, then waits for whatever the armed matcher accepts. ioLock held.
  std::optional<std::vector<uint8_t>> exchangeLocked(std::span<const uint8_t> packet, Seconds timeout);

  // ---- Notifications (input thread, after reply matching) --------------------------------
  void handleNotificationReport(std::span<const uint8_t> report);


  // ---- State ---------------------------------------------------------------------------------
  const HidTransportOpener opener;
  SerialQueue notifyQueue{"com.pelmarik.hidpp.notify"};

  // Serialises all device I/O and guards the fields marked with it.
  mutable std::mutex ioLock;
  std::unique_ptr<HidTransport> device;  // guarded by ioLock; present = open

  // Guards the pending-reply fields and wakes the waiting requester.
  std::mutex responseMutex;
  std::condition_variable responseCond;
  std::optional<PendingMatch> pendingMatch;      // guarded by responseMutex
  std::optional<RawMatcher> pendingRawMatcher;   // guarded by responseMutex
  // The reply that matched, kept until the next exchange; the buffer keeps its capacity
  // (maxReportLength), so matching on the input thread never allocates.
  std::vector<uint8_t> receivedPacket;           // guarded by responseMutex
  bool hasReceivedPacket = false;                // guarded by responseMutex

  // Guards the table the input thread decodes events with.
  std::mutex eventTableLock;
  uint8_t eventSlot = 0;                            // guarded by eventTableLock; 0 = none
  std::map<uint8_t, uint16_t> eventIndexToFeature;  // guarded by eventTableLock

  // Guards the Bolt pairing state; never held together with ioLock.
  mutable std::mutex boltLock;
  BoltPairingState boltState;                           // guarded by boltLock
  std::map<int64_t, PartialDiscovery> partialDiscovery;  // guarded by boltLock
  uint8_t activePairAuth = 0;                           // guarded by boltLock

  int64_t vendorID = 0;                                  // guarded by ioLock
  int64_t productID = 0;                                 // guarded by ioLock
  std::string receiverName = "USB Receiver";             // guarded by ioLock
  std::optional<uint8_t> preferredSlot;                  // guarded by ioLock
  uint8_t activeSlot = 0;                                // guarded by ioLock; 0 = none
  std::map<uint16_t, uint8_t> features;                  // guarded by ioLock
  std::map<uint16_t, MouseControlInfo> controlsByCID;    // guarded by ioLock
  std::set<uint16_t> divertedCIDs;                       // guarded by ioLock
  MouseHardwareInfo cachedInfo;                          // guarded by ioLock
};

}  // namespace pelmarik

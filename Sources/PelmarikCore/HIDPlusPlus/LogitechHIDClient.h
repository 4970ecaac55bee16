#pragma once
// LogitechHIDClient: the one component that talks HID++ to the receiver's vendor
// interface (and to the mouse behind it). It owns the HidTransport, runs one request at a
// time under ioLock, matches replies on the transport's listening thread (the HID input
// thread) and delivers device events to the engine on the serial "notify" queue.
//
// Locks, in the only order they are ever nested: ioLock -> responseMutex, and
// ioLock -> eventTableLock. boltLock is never held together with ioLock. The input
// thread never takes ioLock, and never holds responseMutex and eventTableLock at once.
// The delivery channel's lock is a leaf: nothing else is taken while it is held.
//
// Own it through std::shared_ptr (deliveries on the notify queue hold it weakly).

#include "PelmarikCore/HIDPlusPlus/BoltPairingState.h"
#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikCore/HIDPlusPlus/HidTransport.h"
#include "PelmarikCore/HIDPlusPlus/MouseHardwareInfo.h"
#include "PelmarikCore/Settings/MouseButtonSlot.h"
#include "PelmarikCore/Settings/MouseSettings.h"
#include "PelmarikCore/Settings/WheelMode.h"
#include "PelmarikCore/Support/SerialQueue.h"

#include <array>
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

  // Where raw Bolt receiver notifications are traced (passkeys masked).
  static constexpr const char* defaultBoltTracePath = "/tmp/pelmarik-bolt.log";

  // An empty opener means no device can ever be opened. An empty trace path traces nothing.
  explicit LogitechHIDClient(HidTransportOpener opener = {}, std::string boltTracePath = defaultBoltTracePath);
  ~LogitechHIDClient();  // close()

  LogitechHIDClient(const LogitechHIDClient&) = delete;
  LogitechHIDClient& operator=(const LogitechHIDClient&) = delete;

  // ---- Callbacks (set by the engine before the first probe; run on the notify queue) ----
  std::function<void()> onDeviceReconnect;
  std::function<void(int64_t percent, std::string status)> onBatteryUpdate;
  std::function<void(std::set<uint16_t> heldCIDs)> onDivertedButtonsChanged;
  std::function<void(int64_t dx, int64_t dy)> onDivertedRawXY;
  std::function<void(BoltPairingState state)> onBoltPairingStateChanged;

  // ---- Probe and telemetry (LogitechHIDClientProbe.cpp; each takes ioLock) ---------------
  // Finds the mouse behind the receiver, reads everything the status shows and returns the
  // new snapshot.
  MouseHardwareInfo connectAndProbe();
  // Re-reads the values that change while the mouse is in use; probes when none is bound.
  MouseHardwareInfo refreshTelemetry();
  // Records the slot to try first (1...6; anything else clears it) and probes.
  MouseHardwareInfo selectSlot(uint8_t slot);
  MouseHardwareInfo currentInfo() const;  // no I/O

  // ---- Hardware setting writes (LogitechHIDClientWrites.cpp; each takes ioLock) ---------
  // False, changing nothing, when no mouse is bound, the feature is missing or the mouse
  // refused. Values out of range are clamped; DPI snaps to the mouse's grid.
  bool setDPI(int64_t dpi);
  bool setTemporaryDPI(int64_t dpi);  // the same write; the DPI clutch uses it
  bool setWheelMode(WheelMode mode, int64_t smartShiftThreshold, int64_t torquePercent);
  // Without a torque the enhanced wheel keeps its torque.
  bool setWheelMode(WheelMode mode, int64_t smartShiftThreshold, std::optional<int64_t> torquePercent);
  bool setWheelTorque(int64_t percent);
  bool setHiResScroll(bool enabled);
  // False without sending for 0 Hz or less.
  bool setReportRateIfSupported(int64_t hz);
  // DPI, wheel, hi-res and diversions, each under its own hold of ioLock; probes first
  // when no mouse is connected. Individual failures are not reported.
  void applySettings(const MouseSettings& settings);

  // ---- Button diversion (LogitechHIDClientDiversion.cpp; each takes ioLock) ---------------
  bool setControlDivert(uint16_t cid, bool divert, bool rawXY);
  // Makes the diverted controls match the four button actions; true when every request
  // was accepted, false when one was refused or no mouse with controls is bound.
  bool applyButtonDiversions(const MouseSettings& settings);
  // Releases every control this client diverted and forgets them; true when every release
  // was accepted, false when one was refused or none could be sent (no mouse bound).
  bool restoreAllControlDiversions();
  // The control that stands for a button slot on the bound mouse.
  std::optional<uint16_t> resolvedCID(MouseButtonSlot slot) const;

  // ---- Bolt receiver inventory (LogitechHIDClientBoltInventory.cpp; each takes ioLock) ---
  // Reads the paired-device table again and stores it in the snapshot; empty when no
  // Bolt receiver is open.
  std::vector<BoltPairedDevice> refreshBoltPairedDevices();
  // Unpairs slot 1...6; unpairing the mouse's own slot leaves no mouse bound.
  bool unpairBoltDevice(uint8_t slot);

  // ---- Bolt discovery and pairing (LogitechHIDClientBoltPairing.cpp) --------------------
  // Each takes ioLock for its register writes, then boltLock for the state; every change
  // reaches onBoltPairingStateChanged on the notify queue.
  // Starts a scan of 5...60 s (opening the receiver when needed); true when the Bolt
  // receiver accepted it.
  bool startBoltDiscovery(uint8_t timeoutSeconds);
  // Pairs with a device of the latest scan (address compared ignoring case); true when
  // the receiver accepted the request.
  bool pairBoltDevice(const std::string& addressHex);
  // Stops discovery and pairing; true when a Bolt receiver was open.
  bool cancelBoltDiscoveryAndPairing();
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
  std::optional<std::vector<uint8_t>> sendFeatureRequestLocked(uint8_t slot, uint8_t featureIndex, uint8_t function,
                                                               std::span<const uint8_t> params, Seconds timeout);
  // Index of a feature in the device at `slot`; 0 means "not present". ioLock held.
  std::optional<uint8_t> queryFeatureIndexLocked(uint8_t slot, uint16_t featureID);
  // One HID++ 1.0 register exchange with the receiver; the caller checks byte 2 for the
  // error marker. ioLock held.
  std::optional<std::vector<uint8_t>> sendReceiverRegLocked(uint8_t reportID, uint8_t sub, uint8_t reg,
                                                            std::span<const uint8_t> params, Seconds timeout);
  // Sends `packet`, then waits for whatever the armed matcher accepts. ioLock held.
  std::optional<std::vector<uint8_t>> exchangeLocked(std::span<const uint8_t> packet, Seconds timeout);

  // A usable reply to a feature call: present, not an error reply, at least `minLength`
  // bytes. Absent when the feature is not in `features`. ioLock held.
  std::optional<std::vector<uint8_t>> featureCallLocked(uint8_t slot, uint16_t featureID, uint8_t function,
                                                        std::span<const uint8_t> params, size_t minLength);
  // A usable receiver register reply (get long register 0xB5 page or the unique ID):
  // present, at least `minLength` bytes, no error marker. ioLock held.
  std::optional<std::vector<uint8_t>> receiverInfoLocked(uint8_t reg, std::span<const uint8_t> params,
                                                         size_t minLength);

  // ---- Probe (LogitechHIDClientProbe.cpp) -----------------------------------------------
  // Device indices to ping, in order, without duplicates.
  std::vector<uint8_t> candidateSlotsLocked(const std::vector<BoltPairedDevice>& paired) const;
  // The first candidate that answers the root ping, with its protocol version.
  struct PingAnswer {
    uint8_t slot = 0;
    std::string protocolVersion;
  };
  std::optional<PingAnswer> pingPassLocked(const std::vector<uint8_t>& candidates);

  // ---- Readers (LogitechHIDClientTelemetry.cpp; ioLock held) ------------------------------
  struct BatteryReading {
    std::optional<int64_t> percent;
    std::optional<std::string> status;
  };
  struct DPIReading {
    std::optional<int64_t> cur, min, max, step;
  };
  struct SmartShiftReading {
    std::optional<WheelMode> mode;
    std::optional<int64_t> threshold;
    std::optional<int64_t> torque;
    bool tunableTorque = false;
  };
  struct ReportRateReading {
    bool supported = false;
    std::optional<int64_t> currentHz;
    std::vector<int64_t> rates;
  };
  struct FirmwareReading {
    std::optional<std::string> app, bootloader, softDevice;
  };
  std::optional<std::string> readDeviceNameLocked(uint8_t slot);
  BatteryReading readBatteryLocked(uint8_t slot);
  DPIReading readDPILocked(uint8_t slot);
  SmartShiftReading readSmartShiftLocked(uint8_t slot);
  std::optional<bool> readHiResLocked(uint8_t slot);
  ReportRateReading readReportRateLocked(uint8_t slot);
  FirmwareReading readFirmwareEntitiesLocked(uint8_t slot);
  std::vector<MouseControlInfo> readControlsLocked(uint8_t slot);

  // ---- Receiver inventory (LogitechHIDClientBoltInventory.cpp; ioLock held) ---------------
  std::optional<std::string> readReceiverFirmwareLocked();
  std::optional<std::string> readBoltUniqueIDLocked();
  // Slots 1...6 whose pairing record answered, in slot order; `activeSlot` 0 marks none.
  std::vector<BoltPairedDevice> readBoltPairedDevicesLocked(uint8_t activeSlot);

  // ---- Writes and diversion (ioLock held) ---------------------------------------------------
  // The DPI written (after clamping and snapping), or absent.
  std::optional<int64_t> writeDPILocked(int64_t dpi);
  bool setDPIAndCacheLocked(int64_t dpi);
  // One feature write to the bound mouse; true when the reply is usable.
  bool writeFeatureLocked(uint16_t featureID, uint8_t function, std::span<const uint8_t> params);
  bool setControlDivertLocked(uint16_t cid, bool divert, bool rawXY);
  std::optional<uint16_t> resolvedCIDLocked(MouseButtonSlot slot) const;

  // ---- Notifications (LogitechHIDClientNotifications.cpp; input thread) -------------------
  void handleNotificationReport(std::span<const uint8_t> report);
  // Receiver notifications of Bolt discovery and pairing (byte 1 = 0xFF, byte 2 < 0x80)
  // (LogitechHIDClientBoltNotifications.cpp). Takes boltLock only.
  void handleBoltReceiverNotification(std::span<const uint8_t> report);
  // Applies one notification to boltState; true when the change is published. boltLock
  // held; `reconnect` set when a pairing succeeded.
  bool applyBoltNotificationLocked(std::span<const uint8_t> report, bool& reconnect);
  // Appends one time-stamped line to the trace file (LogitechHIDClientBoltTrace.cpp).
  // Input thread; failures are ignored.
  void appendBoltTrace(const std::string& line);
  // One receiver register write of the pairing flow; true when the receiver accepted it.
  // ioLock held.
  bool writeBoltRegisterLocked(uint8_t reportID, uint8_t sub, uint8_t reg, std::span<const uint8_t> params);
  // Publishes a snapshot of boltState. boltLock held, so snapshots reach the callback in
  // the order the state took them.
  void publishBoltStateLocked(bool reconnect = false);

  // One decoded event waiting for delivery. Fixed size, so queuing one on the input thread
  // allocates nothing; the callbacks' sets and strings are built on the notify queue.
  struct DeviceEvent {
    enum class Kind : uint8_t { reconnect, battery, buttons, rawXY, boltPairing };
    DeviceEvent() = default;
    explicit DeviceEvent(Kind kind, int64_t first = 0, int64_t second = 0, const char* status = "")
        : kind(kind), first(first), second(second), status(status) {}
    Kind kind = Kind::reconnect;
    int64_t first = 0;        // battery percent, dx, or 1 = a pairing succeeded
    int64_t second = 0;       // dy
    const char* status = "";  // battery status; a static text
    std::array<uint16_t, 4> cids{};
    uint8_t cidCount = 0;
    BoltPairingState pairing;  // kind boltPairing only
  };
  // Events decoded on the input thread, waiting for notifyQueue. Shared with the queued
  // delivery tasks, which may outlive the client by a moment (see the destructor). Both
  // buffers keep their capacity, so a steady flow of events allocates nothing.
  struct DeliveryChannel {
    std::mutex lock;                         // a leaf: nothing is taken while it is held
    std::vector<DeviceEvent> pending;        // guarded by lock
    bool posted = false;                     // guarded by lock; a delivery task is queued
    std::weak_ptr<LogitechHIDClient> owner;  // guarded by lock; set when a device opens
    std::vector<DeviceEvent> delivering;     // notifyQueue only
  };
  // Queues an event for the callbacks, in arrival order, on notifyQueue. Never blocks on
  // ioLock or responseMutex; callable from any thread.
  void postDeviceEvent(DeviceEvent event);
  // For the pairing flow: delivers onBoltPairingStateChanged in order with the others;
  // with `reconnect` the same delivery then calls onDeviceReconnect.
  void postBoltPairingState(BoltPairingState state, bool reconnect = false);
  // Runs on notifyQueue: hands every queued event to its callback while the client lives.
  static void deliverDeviceEvents(DeliveryChannel& channel);

  // ---- State ---------------------------------------------------------------------------------
  const HidTransportOpener opener;
  const std::string boltTracePath;
  // Owned through a pointer so a client released on its own queue can hand the queue to
  // another thread to join (see the destructor).
  std::unique_ptr<SerialQueue> notifyQueue = std::make_unique<SerialQueue>("com.pelmarik.hidpp.notify");
  const std::shared_ptr<DeliveryChannel> delivery = std::make_shared<DeliveryChannel>();

  // Serialises all device I/O and guards the fields marked with it.
  mutable std::mutex ioLock;
  std::unique_ptr<HidTransport> device;  // guarded by ioLock; present = open

  // Guards the pending-reply fields and wakes the waiting requester.
  std::mutex responseMutex;
  std::condition_variable responseCond;
  std::optional<PendingMatch> pendingMatch;     // guarded by responseMutex
  std::optional<RawMatcher> pendingRawMatcher;  // guarded by responseMutex
  // The reply that matched, kept until the next exchange; the buffer keeps its capacity
  // (maxReportLength), so matching on the input thread never allocates.
  std::vector<uint8_t> receivedPacket;  // guarded by responseMutex
  bool hasReceivedPacket = false;       // guarded by responseMutex

  // Guards the table the input thread decodes events with.
  std::mutex eventTableLock;
  uint8_t eventSlot = 0;                            // guarded by eventTableLock; 0 = none
  std::map<uint8_t, uint16_t> eventIndexToFeature;  // guarded by eventTableLock

  // Guards the Bolt pairing state; never held together with ioLock.
  mutable std::mutex boltLock;
  BoltPairingState boltState;                            // guarded by boltLock
  std::map<int64_t, PartialDiscovery> partialDiscovery;  // guarded by boltLock
  uint8_t activePairAuth = 0;                            // guarded by boltLock

  int64_t vendorID = 0;                                // guarded by ioLock
  int64_t productID = 0;                               // guarded by ioLock
  std::string receiverName = "USB Receiver";           // guarded by ioLock
  std::optional<uint8_t> preferredSlot;                // guarded by ioLock
  uint8_t activeSlot = 0;                              // guarded by ioLock; 0 = none
  std::map<uint16_t, uint8_t> features;                // guarded by ioLock
  std::map<uint16_t, MouseControlInfo> controlsByCID;  // guarded by ioLock
  std::set<uint16_t> divertedCIDs;                     // guarded by ioLock
  MouseHardwareInfo cachedInfo;                        // guarded by ioLock
};

}  // namespace pelmarik

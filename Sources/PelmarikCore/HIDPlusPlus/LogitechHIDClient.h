#pragma once
// LogitechHIDClient: the one component that talks HID++ to the receiver's vendor
// interface (and to the mouse behind it). It owns the HidTransport and runs one request at
// a time under ioLock. On the transport's listening thread (the HID input thread) every
// report goes first to the reply matcher, then to the Bolt pairing tracker or the
// device-event decoder; decoded events reach the callbacks, in order, through the
// device-event channel's own "notify" thread.
//
// Locks, in the only order they are ever nested: ioLock -> responseMutex, and
// ioLock -> eventTableLock, and ioLock -> linkLock (a leaf). boltLock is never held together with ioLock; the channel's
// lock is taken under it. The input thread never takes ioLock, and never holds
// responseMutex and eventTableLock at once. The channel's lock is a leaf: nothing else is
// taken while it is held.

#include "PelmarikCore/HIDPlusPlus/BoltPairingState.h"
#include "PelmarikCore/HIDPlusPlus/BoltPairingTracker.h"
#include "PelmarikCore/HIDPlusPlus/DeviceEvent.h"
#include "PelmarikCore/HIDPlusPlus/DeviceEventChannel.h"
#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikCore/HIDPlusPlus/HardwareWriteResult.h"
#include "PelmarikCore/HIDPlusPlus/HidTransport.h"
#include "PelmarikCore/HIDPlusPlus/MouseHardwareInfo.h"
#include "PelmarikCore/HIDPlusPlus/ReceiverKind.h"
#include "PelmarikCore/HIDPlusPlus/ReceiverLockTracker.h"
#include "PelmarikCore/HIDPlusPlus/ReplyMatcher.h"
#include "PelmarikCore/Settings/MouseButtonSlot.h"
#include "PelmarikCore/Settings/MouseSettings.h"
#include "PelmarikCore/Settings/WheelMode.h"
#include "PelmarikCore/Support/Mutex.h"
#include "PelmarikCore/Support/ThreadAnnotations.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace pelmarik {

class LogitechHIDClient {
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

  // Where device events go, in arrival order, on the notify thread.
  using Callbacks = DeviceEventCallbacks;

  // An empty opener means no device can ever be opened. An empty trace path traces nothing.
  explicit LogitechHIDClient(HidTransportOpener opener = {}, std::string boltTracePath = defaultBoltTracePath,
                             Callbacks callbacks = {});
  ~LogitechHIDClient();  // close(), then joins the notify thread (see DeviceEventChannel)

  LogitechHIDClient(const LogitechHIDClient&) = delete;
  LogitechHIDClient& operator=(const LogitechHIDClient&) = delete;

  // ---- Probe and telemetry (LogitechHIDClientProbe.cpp; each takes ioLock) ---------------
  // Finds the mouse behind the receiver, reads everything the status shows and returns the
  // new snapshot.
  MouseHardwareInfo connectAndProbe() EXCLUDES(ioLock);
  // Re-reads the values that change while the mouse is in use; probes when none is bound.
  MouseHardwareInfo refreshTelemetry() EXCLUDES(ioLock);
  // Records the slot to try first (1...6; anything else clears it) and probes.
  MouseHardwareInfo selectSlot(uint8_t slot) EXCLUDES(ioLock);
  MouseHardwareInfo currentInfo() const EXCLUDES(ioLock);  // no I/O
  // A mouse is bound and its feature table holds the feature. No I/O.
  bool boundMouseHas(uint16_t featureID) const EXCLUDES(ioLock);
  // What the bound mouse's battery notification said, into the snapshot; nothing when no
  // mouse is bound. No I/O, but it waits for an exchange in progress.
  void noteBatteryNotification(std::optional<int64_t> percent, const std::string& chargingStatus,
                               const std::string& level) EXCLUDES(ioLock);
  // The receiver's interface is open and still there (false once it is unplugged, before
  // the next probe closes it). No I/O.
  bool receiverPresent() const EXCLUDES(ioLock);

  // ---- Hardware setting writes (LogitechHIDClientWrites.cpp; each takes ioLock) ---------
  // False, changing nothing, when no mouse is bound, the feature is missing or the mouse
  // refused. Values out of range are clamped; DPI snaps to the mouse's grid.
  bool setDPI(int64_t dpi) EXCLUDES(ioLock);
  bool setTemporaryDPI(int64_t dpi) EXCLUDES(ioLock);  // the same write; the DPI clutch uses it
  bool setWheelMode(WheelMode mode, int64_t smartShiftThreshold, int64_t torquePercent) EXCLUDES(ioLock);
  // Without a torque the enhanced wheel keeps its torque.
  bool setWheelMode(WheelMode mode, int64_t smartShiftThreshold, std::optional<int64_t> torquePercent) EXCLUDES(ioLock);
  bool setWheelTorque(int64_t percent) EXCLUDES(ioLock);
  bool setHiResScroll(bool enabled) EXCLUDES(ioLock);
  // False without sending for 0 Hz or less.
  bool setReportRateIfSupported(int64_t hz) EXCLUDES(ioLock);
  // The same writes, read back afterwards: the snapshot takes what the mouse holds, and
  // the result says whether that is the value written. setDPI and the report-rate write
  // are true only when it is.
  HardwareWriteResult setDPIChecked(int64_t dpi) EXCLUDES(ioLock);
  HardwareWriteResult setReportRateChecked(int64_t hz) EXCLUDES(ioLock);
  // DPI, wheel, hi-res and diversions, each under its own hold of ioLock; probes first
  // when no mouse is connected. Individual failures are not reported.
  void applySettings(const MouseSettings& settings) EXCLUDES(ioLock);

  // ---- Button diversion (LogitechHIDClientDiversion.cpp; each takes ioLock) ---------------
  bool setControlDivert(uint16_t cid, bool divert, bool rawXY) EXCLUDES(ioLock);
  // Makes the diverted controls match the four button actions; true when every request
  // was accepted, false when one was refused or no mouse with controls is bound.
  bool applyButtonDiversions(const MouseSettings& settings) EXCLUDES(ioLock);
  // Releases every control this client diverted and forgets them; true when every release
  // was accepted, false when one was refused or none could be sent (no mouse bound).
  bool restoreAllControlDiversions() EXCLUDES(ioLock);
  // The control that stands for a button slot on the bound mouse. Reads a copy the probe
  // keeps under eventTableLock, so a button report never waits for a device exchange.
  std::optional<uint16_t> resolvedCID(MouseButtonSlot slot) const EXCLUDES(eventTableLock);

  // ---- Bolt receiver inventory (LogitechHIDClientBoltInventory.cpp; each takes ioLock) ---
  // Reads the paired-device table again and stores it in the snapshot; empty when no
  // Bolt receiver is open.
  std::vector<BoltPairedDevice> refreshBoltPairedDevices() EXCLUDES(ioLock);
  // Unpairs slot 1...6; unpairing the mouse's own slot leaves no mouse bound.
  bool unpairBoltDevice(uint8_t slot) EXCLUDES(ioLock);

  // ---- Any receiver's inventory (LogitechHIDClientReceiverInventory.cpp) ----------------
  // Reads the paired devices again, with the kind's own registers, asking the receiver to
  // replay every device's connection so the online states are fresh; empty when no
  // receiver is open.
  std::vector<BoltPairedDevice> refreshReceiverDevices() EXCLUDES(ioLock, linkLock);
  // Unpairs device 1...6 where the kind allows it; absent = done, else why not (for the
  // user). Unpairing the mouse's own slot leaves no mouse bound.
  std::optional<std::string> unpairReceiverDevice(uint8_t slot) EXCLUDES(ioLock, linkLock);
  // The kind of the open receiver; unknown when none is open or it is a mouse's own.
  ReceiverKind currentReceiverKind() const EXCLUDES(ioLock);

  // ---- Unifying and Lightspeed pairing lock (LogitechHIDClientReceiverLock.cpp) ---------
  // Each takes ioLock for its register writes, then boltLock for the state; every change
  // reaches onBoltPairingStateChanged on the notify queue.
  // Opens the lock for 1...255 s; absent = open, else why not.
  std::optional<std::string> openPairingLock(uint8_t seconds) EXCLUDES(ioLock, boltLock);
  // Closes the lock; false when no such receiver is open.
  bool closePairingLock() EXCLUDES(ioLock, boltLock);

  // ---- Bolt discovery and pairing (LogitechHIDClientBoltPairing.cpp) --------------------
  // Each takes ioLock for its register writes, then boltLock for the state; every change
  // reaches onBoltPairingStateChanged on the notify queue.
  // Starts a scan of 5...60 s (opening the receiver when needed); true when the Bolt
  // receiver accepted it.
  bool startBoltDiscovery(uint8_t timeoutSeconds) EXCLUDES(ioLock, boltLock);
  // Pairs with a device of the latest scan (address compared ignoring case); true when
  // the receiver accepted the request.
  bool pairBoltDevice(const std::string& addressHex) EXCLUDES(ioLock, boltLock);
  // Stops discovery and pairing; true when a Bolt receiver was open.
  bool cancelBoltDiscoveryAndPairing() EXCLUDES(ioLock, boltLock);
  BoltPairingState currentBoltPairingState() const EXCLUDES(boltLock);  // copy taken under boltLock

  // ---- Transport ---------------------------------------------------------------------------
  // Releases the diversions, then the interface. Idempotent; the next probe opens again.
  void close() EXCLUDES(ioLock);

  // Everything the input thread receives goes through here: reply matching first, then
  // the notification stage. Public so the fuzz target drives exactly what the device can.
  void handleIncomingReport(std::span<const uint8_t> report) EXCLUDES(responseMutex, eventTableLock, boltLock);

 private:
  friend struct LogitechHIDClientTestAccess;

  // ---- Transport and request matching (LogitechHIDClientTransport.cpp) -------------------
  // Opens a receiver through the opener and starts listening. ioLock held.
  bool openVendorDevice() REQUIRES(ioLock);
  // True when an interface is open and still attached; drops one that went away, so the
  // next open finds the receiver again after an unplug. ioLock held.
  bool deviceOpenLocked() REQUIRES(ioLock);
  // One HID++ 2.0 feature exchange as a long report; the reply (maybe an error reply) or
  // absent on send failure / time-out. ioLock held.
  std::optional<std::vector<uint8_t>> sendFeatureRequestLocked(uint8_t slot, uint8_t featureIndex, uint8_t function,
                                                               std::span<const uint8_t> params, Seconds timeout)
      REQUIRES(ioLock);
  // The open interface is a Bolt receiver (a mouse over Bluetooth never is). ioLock held.
  bool boltReceiverOpenLocked() const REQUIRES(ioLock);
  // The open interface is a receiver with the HID++ 1.0 pairing registers of Unifying,
  // Lightspeed and Nano (not Bolt, not a mouse's own). ioLock held.
  bool legacyReceiverOpenLocked() const REQUIRES(ioLock);
  // Index of a feature in the device at `slot`; 0 means "not present". ioLock held.
  std::optional<uint8_t> queryFeatureIndexLocked(uint8_t slot, uint16_t featureID) REQUIRES(ioLock);
  // One HID++ 1.0 register exchange with the receiver; the caller checks byte 2 for the
  // error marker. ioLock held.
  std::optional<std::vector<uint8_t>> sendReceiverRegLocked(uint8_t reportID, uint8_t sub, uint8_t reg,
                                                            std::span<const uint8_t> params, Seconds timeout)
      REQUIRES(ioLock);
  // Sends `packet`, then waits for whatever the armed matcher accepts. ioLock held.
  std::optional<std::vector<uint8_t>> exchangeLocked(std::span<const uint8_t> packet, Seconds timeout) REQUIRES(ioLock);

  // A usable reply to a feature call: present, not an error reply, at least `minLength`
  // bytes. Absent when the feature is not in `features`. ioLock held.
  std::optional<std::vector<uint8_t>> featureCallLocked(uint8_t slot, uint16_t featureID, uint8_t function,
                                                        std::span<const uint8_t> params, size_t minLength)
      REQUIRES(ioLock);
  // A usable receiver register reply (get long register 0xB5 page or the unique ID):
  // present, at least `minLength` bytes, no error marker. ioLock held.
  std::optional<std::vector<uint8_t>> receiverInfoLocked(uint8_t reg, std::span<const uint8_t> params, size_t minLength)
      REQUIRES(ioLock);

  // ---- Probe (LogitechHIDClientProbe.cpp) -----------------------------------------------
  // Device indices to ping, in order, without duplicates.
  std::vector<uint8_t> candidateSlotsLocked(const std::vector<BoltPairedDevice>& paired) const REQUIRES(ioLock);
  // The first candidate that answers the root ping, with its protocol version.
  struct PingAnswer {
    uint8_t slot = 0;
    std::string protocolVersion;
  };
  std::optional<PingAnswer> pingPassLocked(const std::vector<uint8_t>& candidates) REQUIRES(ioLock);

  // ---- Readers (LogitechHIDClientTelemetry.cpp; ioLock held) ------------------------------
  struct BatteryReading {
    std::optional<int64_t> percent;
    std::optional<std::string> status;
    std::optional<int64_t> millivolts;  // 0x1001 only: the percent is then an estimate
    std::optional<std::string> level;
  };
  struct DPIReading {
    std::optional<int64_t> cur, min, max, step;
    HIDPP::DPIChoices choices;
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
  std::optional<std::string> readDeviceNameLocked(uint8_t slot) REQUIRES(ioLock);
  std::optional<std::string> readDeviceKindLocked(uint8_t slot) REQUIRES(ioLock);
  // Whether the battery feature reports levels but no percentage (asked once per probe).
  bool readBatteryLevelsOnlyLocked(uint8_t slot) REQUIRES(ioLock);
  BatteryReading readBatteryLocked(uint8_t slot) REQUIRES(ioLock);
  DPIReading readDPILocked(uint8_t slot) REQUIRES(ioLock);
  SmartShiftReading readSmartShiftLocked(uint8_t slot) REQUIRES(ioLock);
  std::optional<bool> readHiResLocked(uint8_t slot) REQUIRES(ioLock);
  ReportRateReading readReportRateLocked(uint8_t slot) REQUIRES(ioLock);
  FirmwareReading readFirmwareEntitiesLocked(uint8_t slot) REQUIRES(ioLock);
  std::vector<MouseControlInfo> readControlsLocked(uint8_t slot) REQUIRES(ioLock);

  // ---- Receiver inventory (LogitechHIDClientBoltInventory.cpp; ioLock held) ---------------
  std::optional<std::string> readReceiverFirmwareLocked() REQUIRES(ioLock);
  std::optional<std::string> readBoltUniqueIDLocked() REQUIRES(ioLock);
  // Slots 1...6 whose pairing record answered, in slot order; `activeSlot` 0 marks none.
  std::vector<BoltPairedDevice> readBoltPairedDevicesLocked(uint8_t activeSlot) REQUIRES(ioLock);

  // ---- Unifying, Lightspeed and Nano inventory (LogitechHIDClientReceiverInventory.cpp) ---
  // Wireless notifications on (read, then the same flags with bit 0 set). ioLock held.
  void enableWirelessNotificationsLocked() REQUIRES(ioLock);
  // Page 0x03 (serial, capacity) into receiverSerialPage; refines receiverKind where the
  // product ID does not name one. ioLock held.
  void readReceiverIdentityLocked() REQUIRES(ioLock);
  // The paired devices of the open receiver, whatever its kind; with `replay` the receiver
  // first replays every device's connection. ioLock held.
  std::vector<BoltPairedDevice> readPairedDevicesLocked(uint8_t activeSlot, bool replay) REQUIRES(ioLock)
      EXCLUDES(linkLock);
  std::vector<BoltPairedDevice> readLegacyPairedDevicesLocked(uint8_t activeSlot, bool replay) REQUIRES(ioLock)
      EXCLUDES(linkLock);
  // The receiver's capacity as the snapshot shows it. ioLock held.
  int64_t receiverCapacityLocked() const REQUIRES(ioLock);
  // After a slot was unpaired: the table read again, and the mouse forgotten when it was
  // that slot's. ioLock held.
  void forgetUnpairedSlotLocked(uint8_t slot, bool wasActive) REQUIRES(ioLock) EXCLUDES(linkLock);

  // ---- Writes and diversion (ioLock held) ---------------------------------------------------
  // The DPI written (after clamping and snapping), or absent.
  std::optional<int64_t> writeDPILocked(int64_t dpi) REQUIRES(ioLock);
  HardwareWriteResult setDPIAndCacheLocked(int64_t dpi) REQUIRES(ioLock);
  // Who keeps another value than the one written: the onboard profile where the mouse has one.
  HardwareWriteResult heldResultLocked() const REQUIRES(ioLock);
  // One feature write to the bound mouse; true when the reply is usable. Sets
  // lastWriteRefused when the mouse answered with an error (not when it did not answer).
  bool writeFeatureLocked(uint16_t featureID, uint8_t function, std::span<const uint8_t> params) REQUIRES(ioLock);
  bool setControlDivertLocked(uint16_t cid, bool divert, bool rawXY) REQUIRES(ioLock);
  std::optional<uint16_t> resolvedCIDLocked(MouseButtonSlot slot) const REQUIRES(ioLock);
  // Copies resolvedCIDLocked of every slot for resolvedCID. After each probe.
  void publishResolvedCIDsLocked() REQUIRES(ioLock) EXCLUDES(eventTableLock);

  // ---- Notifications (LogitechHIDClientNotifications.cpp; input thread) -------------------
  void handleNotificationReport(std::span<const uint8_t> report) EXCLUDES(eventTableLock, responseMutex);
  // Receiver notifications of Bolt discovery and pairing (byte 1 = 0xFF, byte 2 < 0x80)
  // (LogitechHIDClientBoltPairing.cpp). Takes boltLock only.
  void handleBoltReceiverNotification(std::span<const uint8_t> report) EXCLUDES(boltLock);
  // The lock notification of the other kinds, and every kind's device connection
  // notifications (LogitechHIDClientReceiverLock.cpp). Takes boltLock or linkLock, briefly.
  void handleReceiverLockNotification(std::span<const uint8_t> report) EXCLUDES(boltLock);
  void handleLinkNotification(std::span<const uint8_t> report) EXCLUDES(boltLock, linkLock);
  // Appends one time-stamped line to the trace file (LogitechHIDClientBoltTrace.cpp).
  // Input thread; failures are ignored.
  void appendBoltTrace(const std::string& line);
  // One receiver register write of the pairing flow; true when the receiver accepted it.
  // ioLock held.
  bool writeBoltRegisterLocked(uint8_t reportID, uint8_t sub, uint8_t reg, std::span<const uint8_t> params)
      REQUIRES(ioLock);
  // Publishes a snapshot of the pairing state. boltLock held, so snapshots reach the
  // callback in the order the state took them.
  void publishBoltStateLocked() REQUIRES(boltLock);

  // For the pairing flow: delivers onBoltPairingStateChanged in order with the device
  // events; with `reconnect` the same delivery then calls onDeviceReconnect.
  void postBoltPairingState(BoltPairingState state, bool reconnect = false);

  // ---- State ---------------------------------------------------------------------------------
  const HidTransportOpener opener;
  const std::string boltTracePath;
  DeviceEventChannel events;

  // Serialises all device I/O and guards the fields marked with it.
  mutable Mutex ioLock ACQUIRED_BEFORE(responseMutex, eventTableLock);
  std::unique_ptr<HidTransport> device GUARDED_BY(ioLock);  // present = open

  // Guards the pending reply and wakes the waiting requester.
  Mutex responseMutex;
  std::condition_variable_any responseCond;
  ReplyMatcher replyMatcher GUARDED_BY(responseMutex);
  // The reply that matched, kept until the next exchange; the buffer keeps its capacity
  // (maxReportLength), so matching on the input thread never allocates.
  std::vector<uint8_t> receivedPacket GUARDED_BY(responseMutex);
  bool hasReceivedPacket GUARDED_BY(responseMutex) = false;

  // Guards the table the input thread decodes events with, and the slots' controls.
  mutable Mutex eventTableLock;
  DeviceEventTable eventTable GUARDED_BY(eventTableLock);
  std::array<std::optional<uint16_t>, allButtonSlots.size()> resolvedCIDs GUARDED_BY(eventTableLock);

  // Guards the Bolt pairing state; never held together with ioLock.
  mutable Mutex boltLock;
  BoltPairingTracker boltTracker GUARDED_BY(boltLock);
  ReceiverLockTracker lockTracker GUARDED_BY(boltLock);
  // Which tracker the receiver's notifications and the published state are the Bolt one;
  // written under ioLock when a receiver opens, read on the input thread.
  std::atomic<bool> boltFlow{true};

  // Links of the receiver's devices; a leaf, taken under ioLock or alone.
  mutable Mutex linkLock ACQUIRED_AFTER(ioLock);
  ReceiverLinks links GUARDED_BY(linkLock);

  int64_t vendorID GUARDED_BY(ioLock) = 0;
  int64_t productID GUARDED_BY(ioLock) = 0;
  std::string receiverName GUARDED_BY(ioLock) = "USB Receiver";
  ReceiverKind receiverKind GUARDED_BY(ioLock) = ReceiverKind::unknown;
  HIDPP::ReceiverSerialPage receiverSerialPage GUARDED_BY(ioLock);
  // The open interface is a mouse's own over Bluetooth: no receiver, index 0xFF only.
  bool bluetooth GUARDED_BY(ioLock) = false;
  // The open interface is a corded mouse's own (not a receiver's product ID): index 0xFF only.
  bool corded GUARDED_BY(ioLock) = false;
  std::optional<uint8_t> preferredSlot GUARDED_BY(ioLock);
  uint8_t activeSlot GUARDED_BY(ioLock) = 0;  // 0 = none
  std::map<uint16_t, uint8_t> features GUARDED_BY(ioLock);
  std::map<uint16_t, MouseControlInfo> controlsByCID GUARDED_BY(ioLock);
  std::set<uint16_t> divertedCIDs GUARDED_BY(ioLock);
  MouseHardwareInfo cachedInfo GUARDED_BY(ioLock);
  bool lastWriteRefused GUARDED_BY(ioLock) = false;
  // The bound mouse's battery reports a level and no percentage.
  bool batteryLevelsOnly GUARDED_BY(ioLock) = false;
  // Every DPI the bound mouse takes, as its list says; empty = unknown (the grid applies).
  HIDPP::DPIChoices dpiChoices GUARDED_BY(ioLock);
};

}  // namespace pelmarik

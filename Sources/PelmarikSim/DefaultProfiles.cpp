/*
 * Builds the simulator's named receiver and device profiles from fixed identity, feature, control,
 * firmware and register values. Most profiles derive from a few bases by copying one and
 * overriding fields: boltReceiverWith is the receiver base, olderReceiver adds the unifying
 * register layout to it, and plainMouse and keyboard copy smartShiftMouse and boltKeyboard. A
 * constant table maps each public name to its factory, and names() and named() read only that
 * table. named() runs the factory on every call, so each caller gets an independent profile it may
 * change.
 */
#include "PelmarikSim/DefaultProfiles.h"

#include <array>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"

namespace pelmarik::DefaultProfiles {

// Only the slot varies; pairingMouse and directMouse copy this profile and override a few of its
// fields.
DeviceProfile boltMouse(uint8_t slot) {
  DeviceProfile m;
  m.slot = slot;
  m.name = "MX Master 3S";
  m.kindCode = 2;
  m.wpid = 0xB034;
  m.serial = {0x4C, 0x1E, 0x82, 0x07};
  m.protocolMajor = 4;
  m.protocolMinor = 5;
  m.features = {0x0001, 0x0003, 0x0005, 0x1D4B, 0x0020, 0x1004, 0x1B04, 0x2111, 0x2121, 0x2201, 0x1814, 0x1815, 0x00C2};
  // Two controls are plain; the other six are divertable, and five of those also accept raw XY,
  // the last being explicitly excluded.
  m.controls = {
      {.cid = 0x0050, .taskID = 0x0038},
      {.cid = 0x0051, .taskID = 0x0039},
      {.cid = 0x0052, .taskID = 0x003A, .divertable = true, .rawXYCapable = true},
      {.cid = 0x0053, .taskID = 0x003C, .divertable = true, .rawXYCapable = true},
      {.cid = 0x0056, .taskID = 0x003E, .divertable = true, .rawXYCapable = true},
      {.cid = 0x00C3, .taskID = 0x00A9, .divertable = true, .rawXYCapable = true},
      {.cid = 0x00C4, .taskID = 0x00AD, .divertable = true, .rawXYCapable = true},
      {.cid = 0x00D7, .taskID = 0x00B4, .divertable = true, .rawXYCapable = false},
  };
  // With an empty list and a 200 to 8000 range in steps of 50, there are (8000-200)/50+1 = 157
  // settable values.
  m.dpi = {.current = 1000, .list = {}, .min = 200, .max = 8000, .step = 50};
  m.wheel = {.mode = 2,
             .autoDisengage = 12,
             .autoDisengageDefault = 12,
             .tunableTorque = true,
             .torque = 50,
             .defaultTorque = 50};
  m.hiResScroll = true;
  m.battery = {.percent = 85, .status = 0};
  m.firmware = {
      {0, "RBM", 0x22, 0x01, 0x0011},  // BCD: shows as RBM 22.01
      {1, "BL1", 0x03, 0x02, 0x0007},
      {5, "", 0x00, 0x00, 0x0100},
  };
  return m;
}

// Sets no dpi, so that field keeps DeviceProfile's default. autoDisengage 0xFF differs from its
// default of 30, unlike boltMouse, where the two are equal.
DeviceProfile smartShiftMouse(uint8_t slot) {
  DeviceProfile m;
  m.slot = slot;
  m.name = "SmartShift Mouse";
  m.kindCode = 2;
  m.wpid = 0xB02A;
  m.serial = {0x51, 0x0C, 0x3E, 0x98};
  m.protocolMajor = 4;
  m.protocolMinor = 2;
  m.features = {0x0001, 0x0003, 0x0005, 0x1000, 0x1B04, 0x1D4B, 0x2110, 0x2121, 0x8060};
  // The last control here is the one plainMouse removes with pop_back, so reordering this list
  // would change which control plainMouse drops.
  m.controls = {
      {.cid = 0x0050, .taskID = 0x0038},
      {.cid = 0x0051, .taskID = 0x0039},
      {.cid = 0x0052, .taskID = 0x003A, .divertable = true},
      {.cid = 0x0053, .taskID = 0x003C, .divertable = true},
      {.cid = 0x0056, .taskID = 0x003E, .divertable = true},
      {.cid = 0x00D7, .taskID = 0x00B4, .divertable = true},
  };
  m.wheel = {.mode = 2,
             .autoDisengage = 0xFF,
             .autoDisengageDefault = 30,
             .tunableTorque = false,
             .torque = 50,
             .defaultTorque = 50};
  m.hiResScroll = false;
  m.battery = {.percent = 55, .status = 0};
  m.reportRate = {.supportedMask = 0x8B, .intervalMs = 1};  // 1, 2, 4 and 8 ms
  m.firmware = {{0, "MPM", 0x12, 0x05, 0x0011}, {1, "BL1", 0x02, 0x01, 0x0003}};
  return m;
}

// No protocol version or controls are set, so those stay DeviceProfile's defaults; keyboard() and
// pairingKeyboard() start from this profile.
DeviceProfile boltKeyboard(uint8_t slot) {
  DeviceProfile k;
  k.slot = slot;
  k.name = "MX Keys S";
  k.kindCode = 1;
  k.wpid = 0xB378;
  k.serial = {0x9D, 0x02, 0x5A, 0x31};
  k.features = {0x0001, 0x0003, 0x0005, 0x1D4B, 0x0020, 0x1004, 0x1B04, 0x4521};
  k.battery = {.percent = 60, .status = 0};
  k.firmware = {{0, "RBK", 0x10, 0x03, 0x0014}, {1, "BL1", 0x03, 0x02, 0x0007}};
  return k;
}

// Only the name, wpid and serial are replaced; the features, battery and firmware remain
// boltKeyboard's.
SimPairableDevice pairingKeyboard() {
  SimPairableDevice d;
  d.address = {0xD4, 0x1A, 0x6C, 0x83, 0x2F, 0xE1};
  d.authentication = 0x01;
  d.passkey = "381940";
  d.device = boltKeyboard(1);
  d.device.name = "MX Keys Mini";
  d.device.wpid = 0xB369;
  d.device.serial = {0x3B, 0x77, 0x10, 0xC5};
  return d;
}

SimPairableDevice pairingMouse() {
  SimPairableDevice d;
  d.address = {0xC7, 0x1D, 0x42, 0x9A, 0x6E, 0x03};
  d.authentication = 0x00;
  d.passkey = "472913";  // low 10 bits 1101010001: R R L R L R L L L R
  d.device = boltMouse(1);
  d.device.name = "MX Anywhere 3";
  d.device.wpid = 0xB037;
  d.device.serial = {0x62, 0x0E, 0x9F, 0x14};
  return d;
}

// The devices are moved in unchanged. Every receiver here except directMouse and bluetoothMouse
// starts from this one and overrides fields afterwards.
ReceiverProfile boltReceiverWith(std::vector<DeviceProfile> devices) {
  ReceiverProfile r;
  r.vendorID = HIDPP::logitechVendorID;
  r.productID = HIDPP::logiBoltProductID;
  r.product = "USB Receiver";
  r.usagePage = 0xFF00;
  r.firmware = {.major = 0x04, .minor = 0x02, .build = 0x0023};
  r.uniqueID = "8A3C51F2D90B4E77";
  r.devices = std::move(devices);
  return r;
}

// The paired devices occupy slots 1 and 2, while both pairable devices in reach are built with
// slot 1.
ReceiverProfile boltReceiver() {
  ReceiverProfile r = boltReceiverWith({boltMouse(1), boltKeyboard(2)});
  r.pairing.inReach = {pairingKeyboard(), pairingMouse()};
  return r;
}

// Writing devices[0].wpid is valid because exactly one device is passed to the base.
ReceiverProfile unifyingReceiver() {
  ReceiverProfile r = boltReceiverWith({smartShiftMouse(1)});
  r.productID = 0xC52B;
  r.firmware = {.major = 0x12, .minor = 0x11, .build = 0x0032};
  r.uniqueID.clear();
  r.devices[0].wpid = 0x4069;
  r.registers.layout = SimPageLayout::unifying;
  r.registers.pages[0x03] = std::vector<uint8_t>{0x6D, 0x5C, 0x91, 0x0E, 0x05, 0x06, 0x09};
  return r;
}

namespace {

// A plain HID++ 2.0 mouse of the simulator, named and numbered as a dumped one.
DeviceProfile plainMouse(uint8_t slot, std::string name, uint16_t wpid, std::array<uint8_t, 4> serial) {
  // Copying smartShiftMouse keeps its wheel, battery, report rate, firmware and protocol version;
  // only the identity, the features and the last control change.
  DeviceProfile m = smartShiftMouse(slot);
  m.name = std::move(name);
  m.wpid = wpid;
  m.serial = serial;
  m.features = {0x0001, 0x0003, 0x0005, 0x1000, 0x1B04, 0x1D4B};
  m.controls.pop_back();  // no SmartShift button
  return m;
}

// The feature list is replaced entirely; the battery and firmware stay boltKeyboard's.
DeviceProfile keyboard(uint8_t slot, std::string name, uint16_t wpid, std::array<uint8_t, 4> serial) {
  DeviceProfile k = boltKeyboard(slot);
  k.name = std::move(name);
  k.wpid = wpid;
  k.serial = serial;
  k.features = {0x0001, 0x0003, 0x0005, 0x1000, 0x1D4B};
  return k;
}

// The nine arguments are positional and several share the type uint8_t, so a swapped pair at a
// call site still compiles; the call sites below must keep this order.
SimPairingRecord record(uint8_t slot, uint8_t destination, uint8_t interval, std::array<uint8_t, 2> reserved,
                        std::array<uint8_t, 2> tail, std::array<uint8_t, 4> extended, uint8_t powerSwitch,
                        uint8_t connectionFlags, uint8_t linkUpFlags) {
  SimPairingRecord r;
  r.slot = slot;
  r.destinationID = destination;
  r.reportInterval = interval;
  r.reserved = reserved;
  r.reservedTail = tail;
  r.extended = extended;
  r.powerSwitch = powerSwitch;
  r.connectionFlags = connectionFlags;
  r.linkUpFlags = linkUpFlags;
  return r;
}

// Replaces the product ID and firmware, clears the unique ID, and switches to the unifying
// register layout; callers then set further register fields on the result.
ReceiverProfile olderReceiver(int productID, SimReceiverFirmware firmware, std::vector<DeviceProfile> devices) {
  ReceiverProfile r = boltReceiverWith(std::move(devices));
  r.productID = productID;
  r.firmware = firmware;
  r.uniqueID.clear();
  r.registers.layout = SimPageLayout::unifying;
  r.registers.notificationFlags = {0x00, 0x09, 0x00};
  return r;
}

}  // namespace

ReceiverProfile unifyingC52B() {
  // Bytes from a register dump of this receiver; the lock's devices from a capture of
  // the vendor's pairing software (K800) and another receiver's record (M525).
  ReceiverProfile r = olderReceiver(
      0xC52B, {.major = 0x12, .minor = 0x10, .build = 0x0032},
      {plainMouse(1, "M510", 0x1025, {0x93, 0xE8, 0x52, 0x7F}), keyboard(2, "K520", 0x2011, {0x81, 0x11, 0x19, 0x51})});
  // Two paired devices in slots 1 and 2 get matching records; the lock's two devices in reach each
  // carry their own record, both for slot 1.
  SimReceiverRegisters& regs = r.registers;
  regs.maxDevices = 6;
  regs.firmwareTail = {0x88, 0x02, 0x04, 0x01};
  regs.pages[0x03] = std::vector<uint8_t>{0x1E, 0xB6, 0x92, 0xA3, 0x01, 0x06, 0x12};
  regs.versions = {{{0x01, {0x12, 0x10}}, {0x02, {0x00, 0x32}}, {0x03, {0xAA, 0xAA}}, {0x04, {0x02, 0x14}}}};
  regs.activity = std::vector<uint8_t>{0xBF};
  regs.connectionProtocol = 0x04;
  regs.records = {record(1, 0x11, 0x08, {0x04, 0x00}, {0x0C, 0x00}, {0x04, 0, 0, 0}, 0x01, 0x10, 0x80),
                  record(2, 0x12, 0x14, {0x04, 0x00}, {0x0D, 0x1A}, {0x1A, 0x40, 0, 0}, 0x02, 0x30, 0x80)};
  // Only the second record gets this name filler; the first keeps the default.
  regs.records[1].nameFiller = 0x20;
  SimLockDevice k800{keyboard(1, "K800", 0x2010, {0xFB, 0x84, 0x1B, 0x86}),
                     record(1, 0x13, 0x14, {0x04, 0x00}, {0x0D, 0x00}, {0x1A, 0x40, 0, 0}, 0x07, 0x20, 0x80), 0};
  SimLockDevice m525{plainMouse(1, "M525", 0x4013, {0x2C, 0x5B, 0x90, 0x61}),
                     record(1, 0x5E, 0x08, {0x04, 0x00}, {0x0C, 0x00}, {0x04, 0, 0, 0}, 0x01, 0x10, 0x80), 0};
  // The extra feature is appended to plainMouse's six, giving this mouse seven.
  m525.device.features.push_back(0x2121);
  regs.inReach = {k800, m525};
  return r;
}

// Identical to unifyingC52B apart from the product ID.
ReceiverProfile unifyingC532() {
  ReceiverProfile r = unifyingC52B();
  r.productID = 0xC532;
  return r;
}

ReceiverProfile lightspeedC539() {
  // The dump of a C539 for the identity; the bytes it does not show are a C53A's, the
  // nearest receiver with raw answers.
  DeviceProfile g502 = plainMouse(1, "G502", 0x407F, {0x71, 0x2A, 0xF8, 0x7E});
  // The list is replaced after plainMouse, so none of plainMouse's features carry over except
  // those repeated here.
  g502.features = {0x0001, 0x0003, 0x0005, 0x1D4B, 0x1000, 0x1B04, 0x2201, 0x8060, 0x2121};
  g502.dpi = {.current = 800, .list = {}, .min = 100, .max = 25600, .step = 50};
  ReceiverProfile r = olderReceiver(0xC539, {.major = 0x39, .minor = 0x06, .build = 0x0040}, {g502});
  SimReceiverRegisters& regs = r.registers;
  // The limit of one device matches the single record and the single paired mouse.
  regs.maxDevices = 1;
  regs.firmwareTail = {0x88, 0x08, 0x0F};
  regs.pages[0x03] = std::vector<uint8_t>{0xC1, 0x46, 0x9D, 0xD4, 0x01, 0x01, 0x08};
  regs.versions = {{{0x01, {0x39, 0x06}}, {0x02, {0x00, 0x40}}, {0x03, {0xAA, 0xBE}}, {0x04, {0x02, 0x09}}}};
  regs.activity = std::vector<uint8_t>{};
  regs.connectionProtocol = 0x0C;
  regs.records = {record(1, 0x08, 0x08, {0x0C, 0x01}, {0xB1, 0x00}, {0x0E, 0x00, 0x20, 0x00}, 0x01, 0x30, 0x00)};
  // The copy is made after the features and dpi are changed, so this profile shares them.
  DeviceProfile gpro = g502;
  gpro.name = "G Pro";
  gpro.wpid = 0x4079;
  gpro.serial = {0x5A, 0x10, 0x3C, 0xE2};
  regs.inReach = {
      {gpro, record(1, 0x09, 0x08, {0x0C, 0x01}, {0xB1, 0x00}, {0x0E, 0x00, 0x20, 0x00}, 0x01, 0x30, 0x00), 0}};
  return r;
}

ReceiverProfile nanoC534() {
  DeviceProfile board = keyboard(1, "Wireless Keyboard", 0x4075, {});
  board.asleep = true;  // its register 0x02 reads one device linked
  DeviceProfile m185 = plainMouse(2, "Wireless Mouse", 0x4054, {});
  ReceiverProfile r = olderReceiver(0xC534, {.major = 0x29, .minor = 0x01, .build = 0x0016}, {board, m185});
  SimReceiverRegisters& regs = r.registers;
  regs.maxDevices = 2;
  regs.remainingPairings = 0x18;
  regs.firmwareTail = {0x88, 0x0C, 0x0A};
  // These pages are set to nullopt explicitly, while pages 0x11 and 0x30 receive bytes.
  regs.pages[0x03] = std::nullopt;
  regs.pages[0x11] = std::vector<uint8_t>{0x84, 0x34, 0xB6, 0x11, 0x14, 0x02, 0x00, 0x09};
  regs.pages[0x20] = std::nullopt;
  regs.pages[0x30] = std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x1A};
  regs.pages[0x40] = std::nullopt;
  regs.versions = {{{0x01, {0x29, 0x01}}, {0x02, {0x00, 0x16}}}};
  regs.canUnpair = false;
  regs.connectionProtocol = 0x0A;
  // Only slot 2 has a record; the slot 1 device is marked asleep above.
  regs.records = {record(2, 0xA4, 0x08, {0x0A, 0x00}, {0x00, 0x00}, {0x04, 0, 0, 0}, 0x01, 0x10, 0x00)};
  return r;
}

// This profile is not built from boltReceiverWith, so the vendor ID, usage page and firmware stay
// ReceiverProfile's defaults; the single mouse sits at the receiver device index.
ReceiverProfile directMouse() {
  ReceiverProfile r;
  r.productID = 0xB034;
  r.product = "MX Master 3S";
  r.uniqueID.clear();
  r.devices = {boltMouse(HIDPP::receiverDeviceIndex)};
  return r;
}

// Differs from directMouse only in its usage page.
ReceiverProfile bluetoothMouse() {
  ReceiverProfile r = directMouse();
  r.usagePage = HIDPP::bluetoothUsagePage;
  return r;
}

ReceiverProfile sleepingMouse() {
  DeviceProfile mouse = boltMouse(1);
  mouse.asleep = true;
  return boltReceiverWith({mouse});
}

namespace {

// A plain function pointer keeps the entry a literal type, so the table can be constexpr.
struct Named {
  std::string_view name;
  ReceiverProfile (*make)();
};

ReceiverProfile boltSmartShift() { return boltReceiverWith({smartShiftMouse(1), boltKeyboard(2)}); }

// The array size must equal the number of entries. named() scans in order and returns the first
// match, so a duplicated name would hide the later entry.
constexpr std::array<Named, 10> table{{
    {defaultName, boltReceiver},
    {"bluetooth-mx-master-3s", bluetoothMouse},
    {"bolt-smartshift-mouse", boltSmartShift},
    {"bolt-sleeping-mouse", sleepingMouse},
    {"direct-mx-master-3s", directMouse},
    {"unifying-smartshift-mouse", unifyingReceiver},
    {"unifying-c52b", unifyingC52B},
    {"unifying-c532", unifyingC532},
    {"lightspeed-c539", lightspeedC539},
    {"nano-c534", nanoC534},
}};

// Computed at compile time, so names() returns a span over static storage that stays valid for the
// whole program.
constexpr auto tableNames = [] {
  std::array<std::string_view, table.size()> n{};
  for (std::size_t i = 0; i < table.size(); ++i) n[i] = table[i].name;
  return n;
}();

}  // namespace

std::span<const std::string_view> names() { return tableNames; }

// An unknown name gives nullopt; a known name builds a new profile on each call.
std::optional<ReceiverProfile> named(std::string_view name) {
  for (const Named& n : table) {
    if (n.name == name) return n.make();
  }
  return std::nullopt;
}

}  // namespace pelmarik::DefaultProfiles

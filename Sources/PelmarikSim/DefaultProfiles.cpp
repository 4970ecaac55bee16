#include "PelmarikSim/DefaultProfiles.h"

#include <array>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"

namespace pelmarik::DefaultProfiles {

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

ReceiverProfile boltReceiver() {
  ReceiverProfile r = boltReceiverWith({boltMouse(1), boltKeyboard(2)});
  r.pairing.inReach = {pairingKeyboard(), pairingMouse()};
  return r;
}

ReceiverProfile unifyingReceiver() {
  ReceiverProfile r = boltReceiverWith({smartShiftMouse(1)});
  r.productID = 0xC52B;
  r.firmware = {.major = 0x12, .minor = 0x11, .build = 0x0032};
  r.uniqueID.clear();
  r.devices[0].wpid = 0x4069;
  return r;
}

ReceiverProfile directMouse() {
  ReceiverProfile r;
  r.productID = 0xB034;
  r.product = "MX Master 3S";
  r.uniqueID.clear();
  r.devices = {boltMouse(HIDPP::receiverDeviceIndex)};
  return r;
}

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

struct Named {
  std::string_view name;
  ReceiverProfile (*make)();
};

ReceiverProfile boltSmartShift() { return boltReceiverWith({smartShiftMouse(1), boltKeyboard(2)}); }

constexpr std::array<Named, 6> table{{
    {defaultName, boltReceiver},
    {"bluetooth-mx-master-3s", bluetoothMouse},
    {"bolt-smartshift-mouse", boltSmartShift},
    {"bolt-sleeping-mouse", sleepingMouse},
    {"direct-mx-master-3s", directMouse},
    {"unifying-smartshift-mouse", unifyingReceiver},
}};

constexpr auto tableNames = [] {
  std::array<std::string_view, table.size()> n{};
  for (std::size_t i = 0; i < table.size(); ++i) n[i] = table[i].name;
  return n;
}();

}  // namespace

std::span<const std::string_view> names() { return tableNames; }

std::optional<ReceiverProfile> named(std::string_view name) {
  for (const Named& n : table) {
    if (n.name == name) return n.make();
  }
  return std::nullopt;
}

}  // namespace pelmarik::DefaultProfiles

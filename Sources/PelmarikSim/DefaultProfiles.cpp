#include "PelmarikSim/DefaultProfiles.h"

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
  m.features = {0x0001, 0x0003, 0x0005, 0x1D4B, 0x0020, 0x1004, 0x1B04,
                0x2111, 0x2121, 0x2201, 0x1814, 0x1815, 0x00C2};
  m.controls = {
      {0x0050, 0x0038, false, false}, {0x0051, 0x0039, false, false}, {0x0052, 0x003A, true, true},
      {0x0053, 0x003C, true, true},   {0x0056, 0x003E, true, true},   {0x00C3, 0x00A9, true, true},
      {0x00C4, 0x00AD, true, true},   {0x00D7, 0x00B4, true, false},
  };
  m.dpi = {.current = 1000, .list = {}, .min = 200, .max = 8000, .step = 50};
  m.wheel = {.mode = 2, .autoDisengage = 12, .autoDisengageDefault = 12, .tunableTorque = true, .torque = 50,
             .defaultTorque = 50};
  m.hiResScroll = true;
  m.battery = {.percent = 85, .status = 0};
  m.firmware = {
      {0, "RBM", 0x16, 0x01, 0x0011},
      {1, "BL1", 0x03, 0x02, 0x0007},
      {5, "", 0x00, 0x00, 0x0100},
  };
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

ReceiverProfile boltReceiver() {
  ReceiverProfile r;
  r.vendorID = 0x046D;
  r.productID = 0xC548;
  r.product = "USB Receiver";
  r.usagePage = 0xFF00;
  r.firmware = {.major = 0x04, .minor = 0x02, .build = 0x0023};
  r.uniqueID = "8A3C51F2D90B4E77";
  r.devices = {boltMouse(1), boltKeyboard(2)};
  return r;
}

ReceiverProfile directMouse() {
  ReceiverProfile r;
  r.productID = 0xB034;
  r.product = "MX Master 3S";
  r.uniqueID.clear();
  r.devices = {boltMouse(0xFF)};
  return r;
}

}  // namespace pelmarik::DefaultProfiles

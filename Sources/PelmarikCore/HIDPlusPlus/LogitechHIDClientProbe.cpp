// Finding the mouse behind the receiver and reading its state into cachedInfo.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

namespace pelmarik {

namespace {

// The macOS wording names the Input Monitoring permission; on Linux the same failure is
// missing access to the receiver's hidraw node (the packaged udev rule grants it).
constexpr const char* kOpenFailedReceiverName = "Not found (check access to the receiver's hidraw node)";
constexpr const char* kOpenFailedNote =
    "Allow access to /dev/hidraw* (install the packaged udev rule) to talk to Logi Bolt HID++";

MouseHardwareInfo openFailedSnapshot() {
  MouseHardwareInfo info;
  info.receiverName = kOpenFailedReceiverName;
  info.reportRateNote = kOpenFailedNote;
  return info;
}

}  // namespace

MouseHardwareInfo LogitechHIDClient::connectAndProbe() {
  std::lock_guard io(ioLock);
  if (!deviceOpenLocked() && !openVendorDevice()) {
    cachedInfo = openFailedSnapshot();
    return cachedInfo;
  }
  // Pinging the slots, reading the features and the receiver inventory come with the
  // probe proper; until it lands the snapshot names the opened receiver and no mouse.
  MouseHardwareInfo info;
  info.receiverName = receiverName;
  info.vendorID = vendorID;
  info.productID = productID;
  info.isBoltReceiver = productID == HIDPP::logiBoltProductID;
  cachedInfo = info;
  return cachedInfo;
}

MouseHardwareInfo LogitechHIDClient::refreshTelemetry() {
  {
    std::lock_guard io(ioLock);
    if (deviceOpenLocked() && activeSlot != 0) {
      // Re-reading battery, DPI, wheel and report rate of the bound mouse comes with the
      // probe, which is also what binds activeSlot; nothing can reach this yet.
      return cachedInfo;
    }
  }
  return connectAndProbe();
}

MouseHardwareInfo LogitechHIDClient::currentInfo() const {
  std::lock_guard io(ioLock);
  return cachedInfo;
}


}  // namespace pelmarik

#pragma once
// Port: raw input reports of every attached mouse-class HID device (usage
// page 1, usage 2), for measuring the polling rate. Only arrival matters; the
// report's bytes are not looked at.
//
// Linux: hidraw nodes of mouse interfaces, read on the source's own thread.
// Tests: a scripted report stream.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pelmarik {

struct MouseDeviceInfo {
  std::optional<std::int64_t> vendorID;  // absent when the device does not say
  std::string transport;                 // "USB", "Bluetooth", ...; empty when unknown
};

// Called on the source's thread only, one call at a time.
class MouseReportListener {
 public:
  virtual ~MouseReportListener() = default;
  // A device is present (at open, and whenever one is plugged in later).
  // Device IDs are the source's own and are not reused while it is open.
  virtual void deviceMatched(std::uint64_t deviceID, const MouseDeviceInfo& info) = 0;
  virtual void deviceRemoved(std::uint64_t deviceID) = 0;
  // One input report that read without error.
  virtual void reportReceived(std::uint64_t deviceID, std::size_t length) = 0;
};

class MouseReportSource {
 public:
  virtual ~MouseReportSource() = default;

  // Opens the devices and starts the source's thread, which then calls the
  // listener. False when it cannot open; then nothing runs.
  virtual bool open(MouseReportListener& listener) = 0;

  // Ends the thread and closes every device. Waits for a callback in
  // progress to return, but at most 1.5 s; true when the thread has ended
  // (no callback runs any more). Safe when not open.
  virtual bool close() = 0;
};

}  // namespace pelmarik

// HidTransport: the port through which LogitechHIDClient reaches the receiver's vendor
// interface (usage page 0xFF00), or a Bluetooth mouse's own (0xFF43). The real
// implementation sits on hidraw; the virtual receiver provides in-process and
// report-socket ones. Every report, in both directions, carries its report ID as byte 0
// (0x10 short, 0x11 long HID++).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace pelmarik {

class HidTransport {
 public:
  using InputReportHandler = std::function<void(std::span<const uint8_t>)>;

  virtual ~HidTransport() = default;

  // Writes one output report; byte 0 is the report ID. False when the report was not
  // sent (closed, unplugged, short write). Never blocks for a reply.
  virtual bool sendOutputReport(std::span<const uint8_t> report) = 0;

  // Starts the transport's listening thread and delivers every input report to the
  // handler on that thread, in arrival order. The span is valid only during the call.
  // Call once. Reports stop when the device goes away or close() runs.
  virtual void startListening(InputReportHandler onInputReport) = 0;

  // Idempotent. Ends the listening thread promptly and waits for it (unless called from
  // that thread), so no handler call runs after close() returns. Sends fail afterwards.
  virtual void close() = 0;

  // False once the device is gone (read error, peer closed) or close() ran; a client
  // that sees false can drop this transport and open a fresh one.
  virtual bool isConnected() const { return true; }

  virtual int vendorID() const = 0;
  virtual int productID() const = 0;
  virtual std::string productName() const = 0;
  // The HID++ collection's usage page: 0xFF00 for a receiver, 0xFF43 for a mouse
  // connected over Bluetooth.
  virtual int usagePage() const { return 0xFF00; }
  // The kernel driver bound to the HID device of the mouse at `deviceIndex` (0xFF: the
  // interface's own device, as a Bluetooth mouse; 1-6: the receiver's paired device), by
  // its kernel name; absent when none is bound or the transport cannot tell.
  virtual std::optional<std::string> kernelDriver(uint8_t deviceIndex) const {
    (void)deviceIndex;
    return std::nullopt;
  }
};

// Finds and opens a device; nullptr when there is nothing to open.
using HidTransportOpener = std::function<std::unique_ptr<HidTransport>()>;

}  // namespace pelmarik

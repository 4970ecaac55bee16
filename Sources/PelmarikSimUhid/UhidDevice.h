// UhidDevice: a VirtualReceiver made a kernel HID device through /dev/uhid, so the real
// hidraw path (hidapi, the kernel's HID core and its drivers) talks to it as to a
// plugged-in receiver. Output reports written to its hidraw node, and the HID++ requests
// a kernel driver sends as SET_REPORT, go to the same model and the same latency
// scheduling as the report socket; replies and scripted events come back as input
// reports, whether or not a program has the node open (a kernel driver keeps reading
// after it closed it). Destroying the device is unplugging the receiver.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "PelmarikCore/Support/Mutex.h"
#include "PelmarikSim/ReportScheduler.h"
#include "PelmarikSim/VirtualReceiver.h"

struct uhid_event;

namespace pelmarik {

struct UhidDeviceOptions {
  std::string uhidPath = "/dev/uhid";
  std::chrono::microseconds latency{0};
  // One line per device event (started, opened, closed), and per report when logReports
  // is set. Called on the device's own threads.
  std::function<void(const std::string&)> log;
  bool logReports = false;
  // Where the kernel's device tree is read to tell who opened the device.
  std::string sysfsRoot = "/sys";
};

class UhidDevice {
 public:
  using Options = UhidDeviceOptions;

  // The device takes its bus identity (vendor, product, name) from the receiver; a
  // Bluetooth profile (usage page 0xFF43) makes it a mouse on the Bluetooth bus.
  UhidDevice(std::shared_ptr<VirtualReceiver> receiver, Options options);
  ~UhidDevice();  // stop()

  UhidDevice(const UhidDevice&) = delete;
  UhidDevice& operator=(const UhidDevice&) = delete;

  // Opens /dev/uhid, creates the device (UHID_CREATE2) and starts serving. The error text
  // on failure (no uhid module, no permission).
  std::optional<std::string> start();
  // The same over a descriptor that already speaks the uhid protocol, which the device
  // then owns (closed on failure too). Tests hand in one end of a SOCK_SEQPACKET pair and
  // play the kernel on the other.
  std::optional<std::string> start(int fd);
  // Idempotent: UHID_DESTROY, stops the threads, closes /dev/uhid.
  void stop();

  const std::shared_ptr<VirtualReceiver>& receiver() const { return receiverPtr; }
  // The kernel has started the device (UHID_START seen): its hidraw node exists or is about to.
  bool started() const { return isStarted.load(); }
  // A host has the hidraw node open.
  bool hostOpen() const EXCLUDES(hostMutex);
  // Times a host opened the hidraw node (the first opener of a series).
  uint64_t hostOpens() const { return hostOpenCount.load(); }

  // The report descriptor handed to the kernel: vendor page 0xFF00, HID++ short (0x10, 6
  // data bytes) and long (0x11, 19 data bytes) reports, each input and output, and for
  // a receiver other than Bolt the DJ reports (0x20, 0x21) too; for a mouse over
  // Bluetooth a mouse collection (report 2) and page 0xFF43 with the long report only.
  static std::span<const uint8_t> reportDescriptor(bool bluetooth = false, bool djReports = false);
  // The device's phys text, unique per device (the receiver driver groups interfaces
  // of one receiver by it).
  const std::string& phys() const { return physText; }
  // Who opened the device, from what sysfs shows at that moment: the kernel's driver
  // while it probes (no hidraw node yet) or as the Logitech receiver driver (which
  // keeps the device open, so no later opener reaches us); a program otherwise.
  static std::string describeOpener(bool hidrawNodeExists, const std::string& driver);

 private:
  void run();
  void handleEvent(const ::uhid_event& event);
  void answerOutput(std::span<const uint8_t> report, const char* from);
  void deliver(const SimReport& report);
  void postInput(const SimReport& report, std::chrono::steady_clock::time_point due);
  // Writes one uhid event; false when the kernel refused it.
  bool writeEvent(const void* event, std::size_t size) EXCLUDES(writeMutex);
  void log(const std::string& line) const;
  // describeOpener over this device's node in sysfs.
  std::string openerNow() const;

  std::shared_ptr<VirtualReceiver> receiverPtr;
  Options deviceOptions;
  std::string physText;

  int uhidFd = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  Mutex writeMutex;  // one event per write, from the reader and the scheduler threads

  mutable Mutex hostMutex;
  bool hostIsOpen GUARDED_BY(hostMutex) = false;

  std::atomic<bool> isStarted{false};
  std::atomic<bool> stopping{false};
  std::atomic<uint64_t> hostOpenCount{0};
  std::unique_ptr<ReportScheduler> scheduler;
  uint64_t eventSink = 0;  // subscription to the receiver's scripted events; 0 = none
  std::thread readerThread;
};

}  // namespace pelmarik

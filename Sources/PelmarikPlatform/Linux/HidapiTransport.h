// HidapiTransport: the real receiver on Linux. hidapi (hidraw backend) enumerates the
// vendor's interfaces and tells their usage pages; the chosen interface's hidraw node is
// then read and written directly, because a hidapi device handle may not be used by a
// reader thread and a sending thread at once (both record a per-device error string).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PelmarikCore/HIDPlusPlus/HidTransport.h"
#include "PelmarikCore/Support/Mutex.h"
#include "PelmarikPlatform/Linux/HidInterfaceChooser.h"
#include "PelmarikPlatform/Linux/KernelHidDriver.h"

namespace pelmarik {

class HidapiTransport final : public HidTransport {
 public:
  struct Interface {
    std::string path;  // the hidraw node, e.g. /dev/hidraw3
    HidInterfaceCandidate ids;
    std::string productName;
  };

  // Every interface of vendor 0x046D that hidapi lists, in enumeration order.
  static std::vector<Interface> enumerate();
  // Opens the interface chooseReceiverInterface picks (the receiver `choice` names first);
  // nullptr when there is none or it cannot be opened (no permission: see the udev rule),
  // with the reason in `error`.
  static std::unique_ptr<HidapiTransport> openReceiver(std::string* error = nullptr, std::string_view choice = {});
  // Wraps an open descriptor that reads and writes one report per call, as a hidraw
  // node does (tests use one end of a SOCK_SEQPACKET pair). Takes ownership.
  static std::unique_ptr<HidapiTransport> adopt(int fd, Interface iface);

  ~HidapiTransport() override;  // close()

  bool sendOutputReport(std::span<const uint8_t> report) override EXCLUDES(fdMutex);
  void startListening(InputReportHandler onInputReport) override EXCLUDES(threadMutex);
  void close() override EXCLUDES(threadMutex, fdMutex);
  bool isConnected() const override { return connected.load(); }
  int vendorID() const override { return interfaceInfo.ids.vendorID; }
  int productID() const override { return interfaceInfo.ids.productID; }
  std::string productName() const override { return interfaceInfo.productName; }
  int usagePage() const override { return interfaceInfo.ids.usagePage; }
  std::optional<std::string> kernelDriver(uint8_t deviceIndex) const override {
    return boundHidDriver("/sys", interfaceInfo.path, deviceIndex);
  }
  const std::string& path() const { return interfaceInfo.path; }

 private:
  HidapiTransport(int fd, int wakeRead, int wakeWrite, Interface iface);
  void readLoop(InputReportHandler handler) EXCLUDES(fdMutex);

  const Interface interfaceInfo;
  Mutex fdMutex ACQUIRED_AFTER(threadMutex);
  int deviceFd GUARDED_BY(fdMutex);  // not closed while a write uses it
  // Closed by close() only after the reader has been joined.
  int wakeReadFd;
  int wakeWriteFd;
  std::atomic<bool> connected{true};
  Mutex threadMutex;
  std::thread reader GUARDED_BY(threadMutex);
  bool closed GUARDED_BY(threadMutex) = false;
};

// The opener for `--hid` absent: the real receiver.
// `choice` is asked at each opening, so a receiver chosen meanwhile is the one opened.
HidTransportOpener hidapiOpener(std::function<std::string()> choice = {});

}  // namespace pelmarik

// SimHidTransport: a HidTransport that feeds the virtual receiver in-process. The model
// answers on the sender's thread; replies are delivered on the transport's listening
// thread `latency` after the request (plus any delay a fault adds), like a device that
// takes that long to answer. The receiver's scripted events arrive on the same thread,
// without the latency, until close().
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include "PelmarikCore/Support/Mutex.h"

#include "PelmarikCore/HIDPlusPlus/HidTransport.h"
#include "PelmarikSim/ReceiverProfile.h"
#include "PelmarikSim/ReportScheduler.h"
#include "PelmarikSim/VirtualReceiver.h"

namespace pelmarik {

class SimHidTransport final : public HidTransport {
 public:
  // A fresh receiver built from the profile.
  explicit SimHidTransport(ReceiverProfile profile, std::chrono::microseconds latency = {});
  // A receiver the caller keeps (to inject faults, inspect requests, or reopen later).
  explicit SimHidTransport(std::shared_ptr<VirtualReceiver> receiver, std::chrono::microseconds latency = {});
  ~SimHidTransport() override;  // close()

  bool sendOutputReport(std::span<const uint8_t> report) override;
  void startListening(InputReportHandler onInputReport) override;
  void close() override;
  bool isConnected() const override;
  int vendorID() const override;
  int productID() const override;
  std::string productName() const override;
  int usagePage() const override;
  std::optional<std::string> kernelDriver(uint8_t deviceIndex) const override;
  // What kernelDriver() answers for every device index; absent (the default) = none.
  void setKernelDriver(std::optional<std::string> driver);

  const std::shared_ptr<VirtualReceiver>& receiver() const { return receiverPtr; }
  void setLatency(std::chrono::microseconds latency) { latencyMicros.store(latency.count()); }
  std::chrono::microseconds latency() const { return std::chrono::microseconds(latencyMicros.load()); }

  // Delivers an input report from the device side `delay` from now (an unsolicited
  // notification, or a malformed report a test wants the host to see).
  void injectInputReport(std::span<const uint8_t> report, std::chrono::microseconds delay = {});
  // The device goes away: pending reports are dropped, sends fail, nothing more is
  // delivered. The host still calls close().
  void unplug();

 private:
  void deliver(const SimReport& report);

  std::shared_ptr<VirtualReceiver> receiverPtr;
  uint64_t eventSink = 0;  // subscription to the receiver's scripted events; set once in the constructor
  std::atomic<int64_t> latencyMicros;
  std::atomic<bool> connected{true};
  Mutex handlerMutex;
  // Set once by startListening, under handlerMutex and before the scheduler exists;
  // the scheduler's thread then reads it without the lock.
  InputReportHandler handler;
  std::unique_ptr<ReportScheduler> scheduler GUARDED_BY(handlerMutex);  // the listening thread
  mutable Mutex driverMutex;
  std::optional<std::string> boundDriver GUARDED_BY(driverMutex);
};

}  // namespace pelmarik

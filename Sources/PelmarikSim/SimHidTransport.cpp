#include "PelmarikSim/SimHidTransport.h"

namespace pelmarik {

SimHidTransport::SimHidTransport(ReceiverProfile profile, std::chrono::microseconds latency)
    : SimHidTransport(std::make_shared<VirtualReceiver>(std::move(profile)), latency) {}

SimHidTransport::SimHidTransport(std::shared_ptr<VirtualReceiver> receiver, std::chrono::microseconds latency)
    : receiverPtr(std::move(receiver)), latencyMicros(latency.count()) {
  // Only now: a script on another thread may call the sink at once.
  eventSink = receiverPtr->subscribe(
      [this](const SimReport& r, std::chrono::microseconds delay) { injectInputReport(r.view(), delay); });
}

SimHidTransport::~SimHidTransport() { close(); }

bool SimHidTransport::sendOutputReport(std::span<const uint8_t> report) {
  if (!connected.load() || report.empty()) return false;
  const auto receivedAt = ReportScheduler::Clock::now();
  receiverPtr->handleOutputReport(report, [&](const SimOutput& o) {
    MutexLock lock(handlerMutex);
    // Before anyone listens, the replies go nowhere, as on a real interface.
    if (scheduler) scheduler->post(o.report, receivedAt + latency() + o.delay);
  });
  return true;
}

void SimHidTransport::startListening(InputReportHandler onInputReport) {
  MutexLock lock(handlerMutex);
  if (scheduler || !connected.load()) return;
  handler = std::move(onInputReport);
  scheduler = std::make_unique<ReportScheduler>([this](const SimReport& r, uint64_t) { deliver(r); });
}

void SimHidTransport::deliver(const SimReport& report) {
  // handler is written once before the scheduler exists and never again.
  if (connected.load() && handler) handler(report.view());
}

void SimHidTransport::injectInputReport(std::span<const uint8_t> report, std::chrono::microseconds delay) {
  MutexLock lock(handlerMutex);
  if (scheduler && connected.load()) scheduler->post(SimReport::from(report), ReportScheduler::Clock::now() + delay);
}

void SimHidTransport::unplug() {
  connected.store(false);
  MutexLock lock(handlerMutex);
  if (scheduler) scheduler->clear();
}

void SimHidTransport::close() {
  // First, and without handlerMutex: the receiver calls its sinks under its own lock.
  receiverPtr->unsubscribe(eventSink);
  connected.store(false);
  std::unique_ptr<ReportScheduler> detached;
  {
    MutexLock lock(handlerMutex);
    if (scheduler && scheduler->isCurrent()) {
      scheduler->stop();  // from a delivery: the thread ends after it; joined on destruction
      return;
    }
    detached = std::move(scheduler);
  }
  if (detached) detached->stop();
}

bool SimHidTransport::isConnected() const { return connected.load(); }
int SimHidTransport::vendorID() const { return receiverPtr->vendorID(); }
int SimHidTransport::productID() const { return receiverPtr->productID(); }
std::string SimHidTransport::productName() const { return receiverPtr->productName(); }
int SimHidTransport::usagePage() const { return receiverPtr->usagePage(); }

std::optional<std::string> SimHidTransport::kernelDriver(uint8_t) const {
  MutexLock lock(driverMutex);
  return boundDriver;
}

void SimHidTransport::setKernelDriver(std::optional<std::string> driver) {
  MutexLock lock(driverMutex);
  boundDriver = std::move(driver);
}

}  // namespace pelmarik

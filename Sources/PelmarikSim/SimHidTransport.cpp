#include "PelmarikSim/SimHidTransport.h"

namespace pelmarik {

SimHidTransport::SimHidTransport(ReceiverProfile profile, std::chrono::microseconds latency)
    : SimHidTransport(std::make_shared<VirtualReceiver>(std::move(profile)), latency) {}

SimHidTransport::SimHidTransport(std::shared_ptr<VirtualReceiver> receiver, std::chrono::microseconds latency)
    : receiver_(std::move(receiver)), latencyMicros_(latency.count()) {
  // Only now: a script on another thread may call the sink at once.
  eventSink_ = receiver_->subscribe(
      [this](const SimReport& r, std::chrono::microseconds delay) { injectInputReport(r.view(), delay); });
}

SimHidTransport::~SimHidTransport() { close(); }

bool SimHidTransport::sendOutputReport(std::span<const uint8_t> report) {
  if (!connected_.load() || report.empty()) return false;
  const auto receivedAt = ReportScheduler::Clock::now();
  receiver_->handleOutputReport(report, [&](const SimOutput& o) {
    std::lock_guard lock(handlerMutex_);
    // Before anyone listens, the replies go nowhere, as on a real interface.
    if (scheduler_) scheduler_->post(o.report, receivedAt + latency() + o.delay);
  });
  return true;
}

void SimHidTransport::startListening(InputReportHandler onInputReport) {
  std::lock_guard lock(handlerMutex_);
  if (scheduler_ || !connected_.load()) return;
  handler_ = std::move(onInputReport);
  scheduler_ = std::make_unique<ReportScheduler>([this](const SimReport& r, uint64_t) { deliver(r); });
}

void SimHidTransport::deliver(const SimReport& report) {
  // handler_ is written once before the scheduler exists and never again.
  if (connected_.load() && handler_) handler_(report.view());
}

void SimHidTransport::injectInputReport(std::span<const uint8_t> report, std::chrono::microseconds delay) {
  std::lock_guard lock(handlerMutex_);
  if (scheduler_ && connected_.load()) scheduler_->post(SimReport::from(report), ReportScheduler::Clock::now() + delay);
}

void SimHidTransport::unplug() {
  connected_.store(false);
  std::lock_guard lock(handlerMutex_);
  if (scheduler_) scheduler_->clear();
}

void SimHidTransport::close() {
  // First, and without handlerMutex_: the receiver calls its sinks under its own lock.
  receiver_->unsubscribe(eventSink_);
  connected_.store(false);
  std::unique_ptr<ReportScheduler> scheduler;
  {
    std::lock_guard lock(handlerMutex_);
    if (scheduler_ && scheduler_->isCurrent()) {
      scheduler_->stop();  // from a delivery: the thread ends after it; joined on destruction
      return;
    }
    scheduler = std::move(scheduler_);
  }
  if (scheduler) scheduler->stop();
}

bool SimHidTransport::isConnected() const { return connected_.load(); }
int SimHidTransport::vendorID() const { return receiver_->vendorID(); }
int SimHidTransport::productID() const { return receiver_->productID(); }
std::string SimHidTransport::productName() const { return receiver_->productName(); }
int SimHidTransport::usagePage() const { return receiver_->usagePage(); }

}  // namespace pelmarik

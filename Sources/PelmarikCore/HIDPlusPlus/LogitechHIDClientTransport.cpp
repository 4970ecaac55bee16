// Opening the receiver interface, the single-request exchanges and reply matching.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include <algorithm>
#include <thread>

namespace pelmarik {

namespace {

bool isErrorMarker(uint8_t byte) { return byte == HIDPP::errorReplyHIDPP20 || byte == HIDPP::errorReplyHIDPP10; }

}  // namespace

LogitechHIDClient::LogitechHIDClient(HidTransportOpener opener, std::string boltTracePath)
    : opener(std::move(opener)), boltTracePath(std::move(boltTracePath)) {
  receivedPacket.reserve(maxReportLength);
  // Room for a burst of events before either buffer ever grows.
  delivery->pending.reserve(64);
  delivery->delivering.reserve(64);
}

LogitechHIDClient::~LogitechHIDClient() {
  close();
  if (notifyQueue->isCurrent()) {
    // The last owner was a delivery on the queue itself: that thread cannot join itself,
    // so another one joins it once the delivery has returned. Deliveries still queued
    // find no client and do nothing.
    notifyQueue->shutdown();
    std::thread([queue = std::move(notifyQueue), channel = delivery]() mutable {
      queue.reset();  // joins the queue's thread
      channel.reset();
    }).detach();
  } else {
    notifyQueue->shutdown();  // queued deliveries run and find no client
  }
}

bool LogitechHIDClient::openVendorDevice() {
  if (!opener) return false;
  std::unique_ptr<HidTransport> transport = opener();
  if (!transport) return false;

  // The opener has already chosen the interface (vendor page, the Bolt receiver first).
  vendorID = transport->vendorID() != 0 ? transport->vendorID() : HIDPP::logitechVendorID;
  productID = transport->productID();
  const std::string product = transport->productName();
  receiverName = product.empty() ? "Logitech USB Receiver" : product;

  // The transport's thread stops before close() returns, and close() runs before this
  // client is destroyed, so the handler may hold `this` unowned.
  {
    // Deliveries hold the client weakly; a client not owned by a shared_ptr gets none.
    std::lock_guard lock(delivery->lock);
    delivery->owner = weak_from_this();
  }
  transport->startListening([this](std::span<const uint8_t> report) { handleIncomingReport(report); });
  device = std::move(transport);
  return true;
}

bool LogitechHIDClient::deviceOpenLocked() {
  if (device && !device->isConnected()) {
    // The receiver went away (unplugged); its listening thread has ended or ends now.
    device->close();
    device.reset();
  }
  return device != nullptr;
}

void LogitechHIDClient::close() {
  restoreAllControlDiversions();

  std::unique_ptr<HidTransport> closing;
  {
    std::lock_guard io(ioLock);
    closing = std::move(device);
  }
  // Outside ioLock: closing waits for the input thread, which never takes ioLock anyway.
  if (closing) closing->close();
}

std::optional<std::vector<uint8_t>> LogitechHIDClient::exchangeLocked(std::span<const uint8_t> packet,
                                                                      Seconds timeout) {
  const auto disarm = [this] {
    pendingMatch.reset();
    pendingRawMatcher.reset();
  };
  // Not holding responseMutex while sending: a fast reply must be able to match.
  if (!device->sendOutputReport(packet)) {
    std::lock_guard response(responseMutex);
    disarm();
    return std::nullopt;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  std::unique_lock response(responseMutex);
  responseCond.wait_until(response, deadline, [this] { return hasReceivedPacket; });
  disarm();
  if (!hasReceivedPacket) return std::nullopt;
  return receivedPacket;
}

std::optional<std::vector<uint8_t>> LogitechHIDClient::sendFeatureRequestLocked(uint8_t slot, uint8_t featureIndex,
                                                                                uint8_t function,
                                                                                std::span<const uint8_t> params,
                                                                                Seconds timeout) {
  if (!device) return std::nullopt;
  const HIDPP::LongPacket packet = HIDPP::buildLongPacket(slot, featureIndex, function, params);
  {
    std::lock_guard response(responseMutex);
    hasReceivedPacket = false;
    pendingRawMatcher.reset();
    pendingMatch = PendingMatch{slot, featureIndex, packet[3]};
  }
  return exchangeLocked(packet, timeout);
}

std::optional<uint8_t> LogitechHIDClient::queryFeatureIndexLocked(uint8_t slot, uint16_t featureID) {
  const uint8_t params[] = {static_cast<uint8_t>(featureID >> 8), static_cast<uint8_t>(featureID & 0xFF)};
  const auto reply = sendFeatureRequestLocked(slot, 0, HIDPP::fnRootGetFeatureIndex, params, featureTimeout);
  if (!reply || reply->size() <= 4 || isErrorMarker((*reply)[2])) return std::nullopt;
  return (*reply)[4];
}

std::optional<std::vector<uint8_t>> LogitechHIDClient::sendReceiverRegLocked(uint8_t reportID, uint8_t sub, uint8_t reg,
                                                                             std::span<const uint8_t> params,
                                                                             Seconds timeout) {
  if (!device) return std::nullopt;
  const size_t length = reportID == HIDPP::longReportID ? HIDPP::longLength : HIDPP::shortLength;
  std::array<uint8_t, HIDPP::longLength> buffer{};
  buffer[0] = reportID;
  buffer[1] = HIDPP::receiverDeviceIndex;
  buffer[2] = sub;
  buffer[3] = reg;
  std::copy_n(params.begin(), std::min(params.size(), length - 4), buffer.begin() + 4);
  {
    std::lock_guard response(responseMutex);
    hasReceivedPacket = false;
    pendingMatch.reset();
    pendingRawMatcher = [sub, reg](std::span<const uint8_t> report) {
      return report.size() >= HIDPP::minimumReportLength && report[1] == HIDPP::receiverDeviceIndex &&
             ((report[2] == sub && report[3] == reg) || report[2] == HIDPP::errorReplyHIDPP10);
    };
  }
  return exchangeLocked(std::span<const uint8_t>(buffer.data(), length), timeout);
}

void LogitechHIDClient::handleIncomingReport(std::span<const uint8_t> report) {
  if (report.size() < HIDPP::minimumReportLength || report.size() > maxReportLength) return;
  if (report[0] != HIDPP::shortReportID && report[0] != HIDPP::longReportID) return;

  {
    std::lock_guard response(responseMutex);
    bool matched = false;
    if (pendingRawMatcher) {
      // An armed register matcher is the only test; a feature match is never armed with it.
      matched = (*pendingRawMatcher)(report);
      if (matched) pendingRawMatcher.reset();
    } else if (pendingMatch) {
      const PendingMatch& want = *pendingMatch;
      // An error reply for the awaited device ends the wait whatever else it echoes.
      matched = report[1] == want.devIdx &&
                (isErrorMarker(report[2]) || (report[2] == want.featIdx && report[3] == want.funcSw));
      if (matched) pendingMatch.reset();
    }
    if (matched) {
      receivedPacket.assign(report.begin(), report.end());
      hasReceivedPacket = true;
      responseCond.notify_all();
      return;
    }
  }
  handleNotificationReport(report);
}

std::optional<std::vector<uint8_t>> LogitechHIDClient::featureCallLocked(uint8_t slot, uint16_t featureID,
                                                                         uint8_t function,
                                                                         std::span<const uint8_t> params,
                                                                         size_t minLength) {
  const auto index = features.find(featureID);
  if (index == features.end()) return std::nullopt;
  auto reply = sendFeatureRequestLocked(slot, index->second, function, params, featureTimeout);
  if (!reply || reply->size() < minLength || isErrorMarker((*reply)[2])) return std::nullopt;
  return reply;
}

std::optional<std::vector<uint8_t>> LogitechHIDClient::receiverInfoLocked(uint8_t reg, std::span<const uint8_t> params,
                                                                          size_t minLength) {
  auto reply = sendReceiverRegLocked(HIDPP::shortReportID, HIDPP::subGetLongRegister, reg, params, registerTimeout);
  if (!reply || reply->size() < minLength || (*reply)[2] == HIDPP::errorReplyHIDPP10) return std::nullopt;
  return reply;
}

}  // namespace pelmarik

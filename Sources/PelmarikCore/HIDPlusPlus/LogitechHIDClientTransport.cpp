// Opening the receiver interface, the single-request exchanges and reply matching.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include <algorithm>

namespace pelmarik {

namespace {

// Byte 2 of a reply holds one of two error values when the request was refused, one for each
// protocol generation; both feature calls and writes treat either value as a refusal.
bool isErrorMarker(uint8_t byte) { return byte == HIDPP::errorReplyHIDPP20 || byte == HIDPP::errorReplyHIDPP10; }

}  // namespace

LogitechHIDClient::LogitechHIDClient(HidTransportOpener opener, std::string boltTracePath, Callbacks callbacks)
    : opener(std::move(opener)), boltTracePath(std::move(boltTracePath)), events(std::move(callbacks)) {
  // handleIncomingReport drops any report longer than maxReportLength, so assign() there never
  // needs more than this capacity and never reallocates on the input thread.
  receivedPacket.reserve(maxReportLength);
  // Before any probe each slot stands for its usual control.
  MutexLock table(eventTableLock);
  // allButtonSlots and resolvedCIDs run in parallel by index; a slot whose preferred list is empty
  // keeps the CID it already had.
  for (size_t i = 0; i < allButtonSlots.size(); ++i) {
    const auto candidates = preferredCIDs(allButtonSlots[i]);
    if (!candidates.empty()) resolvedCIDs[i] = candidates.front();
  }
}

// The input thread has stopped once close() returns; the channel then joins its own.
LogitechHIDClient::~LogitechHIDClient() { close(); }

// Returns false with every field untouched when there is no opener or it yields no transport. On
// success the kind flags, the serial page and the link table are reset before the listener starts,
// so the first notification sees this device's state and not a previous one's.
bool LogitechHIDClient::openVendorDevice() {
  if (!opener) return false;
  std::unique_ptr<HidTransport> transport = opener();
  if (!transport) return false;

  // The opener has already chosen the interface (vendor page, the Bolt receiver first).
  vendorID = transport->vendorID() != 0 ? transport->vendorID() : HIDPP::logitechVendorID;
  productID = transport->productID();
  const std::string product = transport->productName();
  receiverName = product.empty() ? "Logitech USB Receiver" : product;
  bluetooth = transport->usagePage() == HIDPP::bluetoothUsagePage;
  // Corded means neither Bluetooth nor a known receiver product ID; for Bluetooth and corded
  // devices receiverKind stays unknown whatever the product ID.
  corded = !bluetooth && !HIDPP::isReceiverProductID(productID);
  // The product ID names the kind; the probe confirms it by what the receiver answers.
  receiverKind = bluetooth || corded ? ReceiverKind::unknown : receiverKindForProductID(productID);
  receiverSerialPage = {};
  // Only Unifying, Lightspeed, Nano and unknown receivers take the other flow.
  boltFlow = receiverKind == ReceiverKind::bolt || bluetooth || corded;
  {
    MutexLock link(linkLock);
    links.clear();
  }

  // The transport's thread stops before close() returns, and close() runs before this
  // client is destroyed, so the handler may hold `this` unowned.
  transport->startListening([this](std::span<const uint8_t> report) { handleIncomingReport(report); });
  device = std::move(transport);
  return true;
}

// Callers in this code hold ioLock. A transport that reports itself disconnected is closed and
// dropped here, so every later check sees no device until openVendorDevice runs again.
bool LogitechHIDClient::deviceOpenLocked() {
  if (device && !device->isConnected()) {
    // The receiver went away (unplugged); its listening thread has ended or ends now.
    device->close();
    device.reset();
  }
  return device != nullptr;
}

// receiverKind is unknown for corded devices, so the Bolt and legacy predicates are both false for
// them, as they are for a receiver of unknown kind.
bool LogitechHIDClient::boltReceiverOpenLocked() const { return !bluetooth && receiverKind == ReceiverKind::bolt; }

bool LogitechHIDClient::legacyReceiverOpenLocked() const {
  return !bluetooth && !corded &&
         (receiverKind == ReceiverKind::unifying || receiverKind == ReceiverKind::lightspeed ||
          receiverKind == ReceiverKind::nano);
}

// Diversions are restored first, while the device is still open to take the writes. A second call
// finds device null and closes nothing.
void LogitechHIDClient::close() {
  restoreAllControlDiversions();

  std::unique_ptr<HidTransport> closing;
  {
    MutexLock io(ioLock);
    closing = std::move(device);
  }
  // Outside ioLock: closing waits for the input thread, which never takes ioLock anyway.
  if (closing) closing->close();
}

// Expects a non-null device and a matcher the caller has already armed. The loop absorbs spurious
// wakeups and also skips waiting when the reply came before the wait began. Disarming before
// returning sends any late reply down the notification path rather than letting it answer the next
// request. The result is a copy of receivedPacket.
std::optional<std::vector<uint8_t>> LogitechHIDClient::exchangeLocked(std::span<const uint8_t> packet,
                                                                      Seconds timeout) {
  // Not holding responseMutex while sending: a fast reply must be able to match.
  if (!device->sendOutputReport(packet)) {
    MutexLock response(responseMutex);
    replyMatcher.disarm();
    return std::nullopt;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  MutexLock response(responseMutex);
  while (!hasReceivedPacket) {
    if (responseCond.wait_until(response, deadline) == std::cv_status::timeout) break;
  }
  replyMatcher.disarm();
  if (!hasReceivedPacket) return std::nullopt;
  return receivedPacket;
}

// Clearing the flag and arming the matcher happen before the send, so a reply that arrives
// immediately after it is still recognised. The matcher keys on slot, feature index and byte 3 of
// the packet as built.
std::optional<std::vector<uint8_t>> LogitechHIDClient::sendFeatureRequestLocked(uint8_t slot, uint8_t featureIndex,
                                                                                uint8_t function,
                                                                                std::span<const uint8_t> params,
                                                                                Seconds timeout) {
  if (!device) return std::nullopt;
  const HIDPP::LongPacket packet = HIDPP::buildLongPacket(slot, featureIndex, function, params);
  {
    MutexLock response(responseMutex);
    hasReceivedPacket = false;
    replyMatcher.armFeature(slot, featureIndex, packet[3]);
  }
  return exchangeLocked(packet, timeout);
}

// The feature ID goes out big-endian through the root feature at index 0; for example, 0x2201 is
// sent as 0x22, 0x01. The index comes back in byte 4, so a reply of 4 bytes or fewer is treated as
// no answer.
std::optional<uint8_t> LogitechHIDClient::queryFeatureIndexLocked(uint8_t slot, uint16_t featureID) {
  const uint8_t params[] = {static_cast<uint8_t>(featureID >> 8), static_cast<uint8_t>(featureID & 0xFF)};
  const auto reply = sendFeatureRequestLocked(slot, 0, HIDPP::fnRootGetFeatureIndex, params, featureTimeout);
  if (!reply || reply->size() <= 4 || isErrorMarker((*reply)[2])) return std::nullopt;
  return (*reply)[4];
}

// The buffer starts zeroed: parameters beyond length - 4 bytes are dropped, and unused parameter
// bytes go out as zero.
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
    MutexLock response(responseMutex);
    hasReceivedPacket = false;
    replyMatcher.armRegister(sub, reg);
  }
  return exchangeLocked(std::span<const uint8_t>(buffer.data(), length), timeout);
}

// Runs on the transport's input thread. Reports of the wrong size or report ID are dropped. A
// report the armed matcher accepts becomes the reply and wakes exchangeLocked; every other report
// is handled as a notification, outside responseMutex.
void LogitechHIDClient::handleIncomingReport(std::span<const uint8_t> report) {
  if (report.size() < HIDPP::minimumReportLength || report.size() > maxReportLength) return;
  if (report[0] != HIDPP::shortReportID && report[0] != HIDPP::longReportID) return;

  {
    MutexLock response(responseMutex);
    if (replyMatcher.match(report)) {
      receivedPacket.assign(report.begin(), report.end());
      hasReceivedPacket = true;
      responseCond.notify_all();
      return;
    }
  }
  handleNotificationReport(report);
}

// Only features recorded in the features map can be called; an unknown feature, no reply, a reply
// shorter than minLength or an error marker all yield nullopt.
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

// A register read is sent as a short report, and only the older protocol's error value at byte 2
// counts as a refusal here.
std::optional<std::vector<uint8_t>> LogitechHIDClient::receiverInfoLocked(uint8_t reg, std::span<const uint8_t> params,
                                                                          size_t minLength) {
  auto reply = sendReceiverRegLocked(HIDPP::shortReportID, HIDPP::subGetLongRegister, reg, params, registerTimeout);
  if (!reply || reply->size() < minLength || (*reply)[2] == HIDPP::errorReplyHIDPP10) return std::nullopt;
  return reply;
}

}  // namespace pelmarik

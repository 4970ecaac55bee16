/*
 * Holds the one awaited reply as a kind plus three bytes. armFeature and armRegister fill them,
 * match() compares every incoming report and disarms itself on success, and disarm() ends a wait
 * that timed out.
 */
#include "PelmarikCore/HIDPlusPlus/ReplyMatcher.h"

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"

namespace pelmarik {

namespace {

bool isErrorMarker(uint8_t byte) { return byte == HIDPP::errorReplyHIDPP20 || byte == HIDPP::errorReplyHIDPP10; }

// An error reply repeats the request's bytes 2 and 3 as its bytes 3 and 4.
bool echoes(std::span<const uint8_t> errorReply, uint8_t requestByte2, uint8_t requestByte3) {
  // Fewer than five bytes never match, even when the marker byte fits.
  return errorReply.size() > 4 && errorReply[3] == requestByte2 && errorReply[4] == requestByte3;
}

}  // namespace

void ReplyMatcher::armFeature(uint8_t deviceIndex, uint8_t featureIndex, uint8_t functionAndSwID) {
  kind = Kind::feature;
  first = deviceIndex;
  second = featureIndex;
  third = functionAndSwID;
}

void ReplyMatcher::armRegister(uint8_t subID, uint8_t reg) {
  kind = Kind::registerAccess;
  first = subID;
  second = reg;
  third = 0;
}

void ReplyMatcher::disarm() { kind = Kind::none; }

bool ReplyMatcher::match(std::span<const uint8_t> report) {
  // The length is rejected before any byte is indexed.
  if (report.size() < HIDPP::minimumReportLength) return false;
  bool matched = false;
  switch (kind) {
    case Kind::none:
      return false;
    case Kind::feature:
      // The device index must match. The reply then either repeats the feature index and byte 3,
      // or carries an error marker of either protocol that echoes them.
      matched = report[1] == first && ((report[2] == second && report[3] == third) ||
                                       (isErrorMarker(report[2]) && echoes(report, second, third)));
      break;
    case Kind::registerAccess:
      // The reply must come from the receiver's own index, and only the HID++ 1.0 error marker is
      // accepted here.
      matched = report[1] == HIDPP::receiverDeviceIndex &&
                ((report[2] == first && report[3] == second) ||
                 (report[2] == HIDPP::errorReplyHIDPP10 && echoes(report, first, second)));
      break;
  }
  // Disarming on a match means a duplicate reply arriving later is not taken as the answer to the
  // next request.
  if (matched) disarm();
  return matched;
}

}  // namespace pelmarik

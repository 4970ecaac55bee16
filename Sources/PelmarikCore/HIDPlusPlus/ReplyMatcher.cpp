#include "PelmarikCore/HIDPlusPlus/ReplyMatcher.h"

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"

namespace pelmarik {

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
  if (report.size() < HIDPP::minimumReportLength) return false;
  bool matched = false;
  switch (kind) {
    case Kind::none:
      return false;
    case Kind::feature:
      // An error reply for the awaited device ends the wait whatever else it echoes.
      matched = report[1] == first && (report[2] == HIDPP::errorReplyHIDPP20 || report[2] == HIDPP::errorReplyHIDPP10 ||
                                       (report[2] == second && report[3] == third));
      break;
    case Kind::registerAccess:
      matched = report[1] == HIDPP::receiverDeviceIndex &&
                ((report[2] == first && report[3] == second) || report[2] == HIDPP::errorReplyHIDPP10);
      break;
  }
  if (matched) disarm();
  return matched;
}

}  // namespace pelmarik

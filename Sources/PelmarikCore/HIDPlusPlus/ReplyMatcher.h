#pragma once
// Which incoming report answers the one request in flight. Pure: armed before a request
// is sent, asked about every report the input thread receives, disarmed by a match or
// when the wait ends.
//
// The link is shared: the kernel's own driver and other programs talk to the same receiver
// and devices, so replies and error replies to their requests arrive here too. An error
// reply is taken only when it echoes this request (bytes 3 and 4 repeat bytes 2 and 3 of
// the request); any other is someone else's and the wait goes on.

#include <cstdint>
#include <span>

namespace pelmarik {

class ReplyMatcher {
 public:
  // A HID++ 2.0 feature request: the reply echoes the device index, the feature index and
  // byte 3 (function and software ID). An error reply of either protocol from the device
  // that echoes the feature index and byte 3 ends the wait too.
  void armFeature(uint8_t deviceIndex, uint8_t featureIndex, uint8_t functionAndSwID);
  // A HID++ 1.0 register request to the receiver: the reply echoes the sub-ID and the
  // register, or is a HID++ 1.0 error reply from the receiver echoing both.
  void armRegister(uint8_t subID, uint8_t reg);
  void disarm();
  bool armed() const { return kind != Kind::none; }

  // True when `report` is the awaited reply; a match disarms. Never matches unarmed.
  bool match(std::span<const uint8_t> report);

 private:
  enum class Kind : uint8_t { none, feature, registerAccess };
  Kind kind = Kind::none;
  uint8_t first = 0;   // device index, or sub-ID
  uint8_t second = 0;  // feature index, or register
  uint8_t third = 0;   // function and software ID
};

}  // namespace pelmarik

// SimFault: a misbehaviour injected into the virtual receiver for the next matching
// request(s): no answer, an error reply of either protocol, a reply that comes late, a
// near-miss reply (wrong function nibble) ahead of the right one, or the traffic of other
// programs sharing the link ahead of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace pelmarik {

enum class SimErrorForm : uint8_t {
  hidpp10,  // 10 dev 8F <byte 2> <byte 3> <code> 00
  hidpp20,  // 11 dev FF <byte 2> <byte 3> <code> 00 ... (20 bytes)
};

struct SimFault {
  enum class Action : uint8_t {
    noReply,             // the request is swallowed
    errorReply,          // answered with an error of `errorForm` and `errorCode`
    lateReply,           // the normal reply, `delay` later than usual
    wrongFunctionFirst,  // a copy of the reply with another function nibble at once, the right one `delay` later
    // At once, what other programs' requests to the same device (or receiver register) get:
    // error replies of both protocols with `errorCode` and an answer, none echoing this
    // request; the right reply `delay` later.
    foreignTrafficFirst,
  };

  // Which requests it hits; an empty field matches anything.
  std::optional<uint8_t> deviceIndex;
  std::optional<uint8_t> featureIndex;  // byte 2: feature index, or the sub-ID of a register request
  std::optional<uint8_t> function;      // high nibble of byte 3; for a register request (sub-ID 0x80-0x83) byte 3

  Action action = Action::noReply;
  SimErrorForm errorForm = SimErrorForm::hidpp20;
  uint8_t errorCode = 0x02;
  std::chrono::microseconds delay{0};
  int count = 1;  // matching requests it applies to; 0 or less = all of them, until cleared

  // Builders, e.g. SimFault::errorReply(SimErrorForm::hidpp20, 0x05).forDevice(1).forFunction(1).times(2).
  static SimFault noReply() { return SimFault{}; }
  static SimFault errorReply(SimErrorForm form, uint8_t code) {
    SimFault f;
    f.action = Action::errorReply;
    f.errorForm = form;
    f.errorCode = code;
    return f;
  }
  static SimFault lateReply(std::chrono::microseconds extra) {
    SimFault f;
    f.action = Action::lateReply;
    f.delay = extra;
    return f;
  }
  static SimFault wrongFunctionFirst(std::chrono::microseconds beforeRightReply) {
    SimFault f;
    f.action = Action::wrongFunctionFirst;
    f.delay = beforeRightReply;
    return f;
  }
  static SimFault foreignTrafficFirst(std::chrono::microseconds beforeRightReply) {
    SimFault f;
    f.action = Action::foreignTrafficFirst;
    f.delay = beforeRightReply;
    return f;
  }
  SimFault& forDevice(uint8_t index) {
    deviceIndex = index;
    return *this;
  }
  SimFault& forFeature(uint8_t index) {
    featureIndex = index;
    return *this;
  }
  SimFault& forFunction(uint8_t fn) {
    function = fn;
    return *this;
  }
  // Register request: sub-ID and register.
  SimFault& forRegister(uint8_t subID, uint8_t reg) {
    featureIndex = subID;
    function = reg;
    return *this;
  }
  SimFault& times(int n) {
    count = n;
    return *this;
  }
  SimFault& always() {
    count = 0;
    return *this;
  }
};

}  // namespace pelmarik

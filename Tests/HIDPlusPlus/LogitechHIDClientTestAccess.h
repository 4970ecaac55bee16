#pragma once
// Reaches the client's ...Locked exchanges the way its own operations do: under ioLock.
// The one friend of LogitechHIDClient; the tests and the benchmarks share it.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"

#include <optional>
#include <vector>

namespace pelmarik {

struct LogitechHIDClientTestAccess {
  using Bytes = std::vector<uint8_t>;
  using Seconds = LogitechHIDClient::Seconds;

  static std::optional<Bytes> feature(LogitechHIDClient& client, uint8_t slot, uint8_t featureIndex, uint8_t function,
                                      const Bytes& params, Seconds timeout = LogitechHIDClient::featureTimeout) {
    MutexLock io(client.ioLock);
    return client.sendFeatureRequestLocked(slot, featureIndex, function, params, timeout);
  }

  static std::optional<uint8_t> featureIndex(LogitechHIDClient& client, uint8_t slot, uint16_t featureID) {
    MutexLock io(client.ioLock);
    return client.queryFeatureIndexLocked(slot, featureID);
  }

  static std::optional<Bytes> reg(LogitechHIDClient& client, uint8_t reportID, uint8_t sub, uint8_t reg,
                                  const Bytes& params, Seconds timeout = LogitechHIDClient::registerTimeout) {
    MutexLock io(client.ioLock);
    return client.sendReceiverRegLocked(reportID, sub, reg, params, timeout);
  }

  // Opens the interface the way the probe does, without probing.
  static bool open(LogitechHIDClient& client) {
    MutexLock io(client.ioLock);
    return client.openVendorDevice();
  }

  static bool isOpen(LogitechHIDClient& client) {
    MutexLock io(client.ioLock);
    return client.device != nullptr;
  }
};

}  // namespace pelmarik

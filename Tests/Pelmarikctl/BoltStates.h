#pragma once
// Pairing states as the engine publishes them, for the pelmarikctl pairing tests.

#include "PelmarikCore/HIDPlusPlus/BoltPairingState.h"

#include <utility>
#include <vector>

namespace pelmarik::testing {

inline const BoltDiscoveredDevice boltKeyboard{"C0FFEE000001", "MX Keys S", "keyboard", 1, 0x01};
inline const BoltDiscoveredDevice boltMouse{"C0FFEE000002", "MX Anywhere 3S", "mouse", 2, 0x02};

inline BoltPairingState boltState(BoltPairingState::Phase phase, std::vector<BoltDiscoveredDevice> devices,
                                  const char* message) {
  BoltPairingState s;
  s.phase = phase;
  s.discoveredDevices = std::move(devices);
  s.message = message;
  return s;
}

}  // namespace pelmarik::testing

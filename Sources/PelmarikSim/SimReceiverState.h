// SimReceiverState: everything a virtual receiver knows, for the register handlers and the
// request routing of VirtualReceiver. Plain data, guarded by VirtualReceiver's lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "PelmarikSim/ReceiverProfile.h"
#include "PelmarikSim/SimDevice.h"

namespace pelmarik {

struct SimReceiverState {
  // Identity, firmware and unique ID; `profile.devices` is emptied, the live devices are below.
  ReceiverProfile profile;
  std::map<uint8_t, SimDevice> devices;  // by slot (0xFF = directly attached device)
  std::array<uint8_t, 3> notificationFlags{};

  explicit SimReceiverState(ReceiverProfile p) : profile(std::move(p)) {
    for (auto& d : profile.devices) devices.emplace(d.slot, SimDevice(std::move(d)));
    profile.devices.clear();
  }

  bool isDirectDevice() const { return devices.count(0xFF) != 0; }
  SimDevice* device(uint8_t slot) {
    auto it = devices.find(slot);
    return it == devices.end() ? nullptr : &it->second;
  }
};

}  // namespace pelmarik

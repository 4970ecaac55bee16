// SimReceiverState: everything a virtual receiver knows, for the register handlers and the
// request routing of VirtualReceiver. Plain data, guarded by VirtualReceiver's lock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/ReceiverProfile.h"
#include "PelmarikSim/SimBoltRadio.h"
#include "PelmarikSim/SimDevice.h"
#include "PelmarikSim/SimPairingLock.h"

namespace pelmarik {

struct SimReceiverState {
  // Identity, firmware and unique ID; `profile.devices` is emptied, the live devices are
  // below, and so is the live pairing air.
  ReceiverProfile profile;
  std::map<uint8_t, SimDevice> devices;  // by slot (0xFF = directly attached device)
  std::array<uint8_t, 3> notificationFlags{};
  SimBoltRadio bolt;
  SimPairingLock lock;  // the older receivers' pairing lock (profile.registers.inReach is its air)
  // Set by a register for the request being answered: its notifications go ahead of the reply.
  bool eventsBeforeReply = false;
  // When the request being answered arrived; the radio plans from it.
  std::chrono::steady_clock::time_point now{};

  explicit SimReceiverState(ReceiverProfile p) : profile(std::move(p)), bolt(std::move(profile.pairing)) {
    for (auto& d : profile.devices) devices.emplace(d.slot, SimDevice(std::move(d)));
    profile.devices.clear();
    profile.pairing = {};
    notificationFlags = profile.registers.notificationFlags;
  }

  bool isBoltReceiver() const { return profile.productID == HIDPP::logiBoltProductID && !isDirectDevice(); }

  // A paired device's connection notification (0x41) in the form of this receiver's kind.
  SimReport connectionNotice(const DeviceProfile& d, bool linkUp) const;

  bool isDirectDevice() const { return devices.count(0xFF) != 0; }
  SimDevice* device(uint8_t slot) {
    auto it = devices.find(slot);
    return it == devices.end() ? nullptr : &it->second;
  }
};

}  // namespace pelmarik

#pragma once
// A client wired to an in-process virtual receiver, and what the tests read back from the
// receiver: the requests it got and its devices' live state.

#include "PelmarikCore/HIDPlusPlus/LogitechHIDClient.h"
#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/SimHidTransport.h"
#include "PelmarikSim/VirtualReceiver.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace pelmarik {

// Snapshots print as their JSON form in failure messages.
inline void PrintTo(const MouseHardwareInfo& info, std::ostream* os) { *os << nlohmann::json(info).dump(); }
inline void PrintTo(const BoltPairedDevice& device, std::ostream* os) { *os << nlohmann::json(device).dump(); }

}  // namespace pelmarik

namespace pelmarik::testing {

using Bytes = std::vector<uint8_t>;

struct SimRig {
  explicit SimRig(ReceiverProfile profile, LogitechHIDClient::Callbacks callbacks = {},
                  std::chrono::microseconds latency = {})
      : receiver(std::make_shared<VirtualReceiver>(std::move(profile))),
        client(std::make_shared<LogitechHIDClient>(
            [this, latency] {
              auto opened = std::make_unique<SimHidTransport>(receiver, latency);
              opened->setKernelDriver(kernelDriver);
              transport = opened.get();
              return opened;
            },
            "", std::move(callbacks))) {}  // no trace file
  // A callback that holds the client may keep it alive past the test; closing it here hands the
  // diversions back now, so its late teardown sends nothing to a receiver whose feature
  // handlers the exiting process is already destroying.
  ~SimRig() {
    if (!client) return;
    const std::weak_ptr<LogitechHIDClient> watch = client;
    client->close();
    client.reset();
    for (int i = 0; i < 500 && !watch.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  SimRig(const SimRig&) = delete;
  SimRig& operator=(const SimRig&) = delete;

  // Marks the request log; requestsSinceMark() returns what came after.
  void mark() { marked = receiver->requestCount(); }
  std::vector<Bytes> requestsSinceMark() const {
    const uint64_t total = receiver->requestCount();
    std::vector<SimReport> recent = receiver->recentRequests();
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(total - marked, recent.size()));
    std::vector<Bytes> out;
    for (size_t i = recent.size() - wanted; i < recent.size(); ++i) {
      out.emplace_back(recent[i].bytes.begin(), recent[i].bytes.begin() + recent[i].size);
    }
    return out;
  }
  // Feature requests since the mark to `slot`'s feature `featureID` with function `fn`.
  std::vector<Bytes> featureRequests(uint8_t slot, uint16_t featureID, int fn = -1) const {
    const uint8_t index = featureIndex(slot, featureID);
    std::vector<Bytes> out;
    for (Bytes& r : requestsSinceMark()) {
      if (r[1] == slot && r[2] == index && (fn < 0 || r[3] >> 4 == fn)) out.push_back(std::move(r));
    }
    return out;
  }
  // Device indices pinged since the mark, in order.
  std::vector<uint8_t> pings() const {
    std::vector<uint8_t> slots;
    for (const Bytes& r : requestsSinceMark()) {
      if (r[2] == 0 && r[3] >> 4 == HIDPP::fnRootPing) slots.push_back(r[1]);
    }
    return slots;
  }
  // Index of a feature in the device at `slot` (0 when absent), from its profile.
  uint8_t featureIndex(uint8_t slot, uint16_t featureID) const {
    const auto state = receiver->deviceState(slot);
    if (!state) return 0;
    const auto& list = state->features;
    const auto it = std::find(list.begin(), list.end(), featureID);
    return it == list.end() ? 0 : static_cast<uint8_t>(it - list.begin() + 1);
  }
  const SimControlProfile* control(const DeviceProfile& state, uint16_t cid) const {
    for (const auto& c : state.controls)
      if (c.cid == cid) return &c;
    return nullptr;
  }

  std::shared_ptr<VirtualReceiver> receiver;
  SimHidTransport* transport = nullptr;     // the one the client opened last; owned by it
  std::optional<std::string> kernelDriver;  // what the transports it opens report as bound
  std::shared_ptr<LogitechHIDClient> client;
  uint64_t marked = 0;
};

}  // namespace pelmarik::testing

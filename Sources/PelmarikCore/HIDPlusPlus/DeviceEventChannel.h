#pragma once
// The ordered road of device events from the HID input thread to the engine's callbacks:
// post() queues without blocking and without allocating (both buffers keep their
// capacity), and one delivery thread of its own hands every event to its callback in
// arrival order.
//
// The delivery thread is joined by the destructor. One case cannot join: the channel
// destroyed from one of its own callbacks (a callback that held the last owner of the
// client, as the engine's may at exit). Then the thread is detached; it owns what it still
// touches (shared state), returns from that callback, drops the events not yet delivered
// and ends without touching the channel again.

#include "PelmarikCore/HIDPlusPlus/BoltPairingState.h"
#include "PelmarikCore/HIDPlusPlus/DeviceEvent.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace pelmarik {

// Where device events go. Any may be empty.
struct DeviceEventCallbacks {
  std::function<void()> onDeviceReconnect;
  // No percent where the mouse reports levels only; level "" where it reports none.
  std::function<void(std::optional<int64_t> percent, std::string status, std::string level)> onBatteryUpdate;
  std::function<void(std::set<uint16_t> heldCIDs)> onDivertedButtonsChanged;
  std::function<void(int64_t dx, int64_t dy)> onDivertedRawXY;
  std::function<void(BoltPairingState state)> onBoltPairingStateChanged;
};

class DeviceEventChannel {
 public:
  // The delivery thread carries the tail of this name.
  static constexpr const char* threadLabel = "com.pelmarik.hidpp.notify";

  explicit DeviceEventChannel(DeviceEventCallbacks callbacks);
  // Stops delivery after the batch in progress and joins the thread (see above); events
  // still queued are dropped.
  ~DeviceEventChannel();

  DeviceEventChannel(const DeviceEventChannel&) = delete;
  DeviceEventChannel& operator=(const DeviceEventChannel&) = delete;

  // Any thread; never blocks on anything but the channel's own short lock.
  void post(DeviceEvent event);

 private:
  struct State;
  const std::shared_ptr<State> state;
  std::thread thread;
};

}  // namespace pelmarik

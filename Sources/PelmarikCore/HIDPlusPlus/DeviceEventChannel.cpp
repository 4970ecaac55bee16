#include "PelmarikCore/HIDPlusPlus/DeviceEventChannel.h"

#include "PelmarikCore/Support/Mutex.h"
#include "PelmarikCore/Support/ThreadAnnotations.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <string_view>
#include <vector>

namespace pelmarik {

struct DeviceEventChannel::State {
  explicit State(DeviceEventCallbacks callbacks) : callbacks(std::move(callbacks)) {
    // Room for a burst of events before either buffer ever grows.
    pending.reserve(64);
    delivering.reserve(64);
  }

  void run() EXCLUDES(lock);
  void deliver(DeviceEvent& event) const;

  const DeviceEventCallbacks callbacks;
  Mutex lock;  // a leaf: nothing else is taken while it is held
  std::condition_variable_any wake;
  std::vector<DeviceEvent> pending GUARDED_BY(lock);
  // Set under `lock` so a waiting thread cannot miss it; read without it between events.
  std::atomic<bool> stopping = false;
  std::vector<DeviceEvent> delivering;  // the delivery thread only
};

DeviceEventChannel::DeviceEventChannel(DeviceEventCallbacks callbacks)
    : state(std::make_shared<State>(std::move(callbacks))) {
  thread = std::thread([shared = state] { shared->run(); });
  // Thread names hold 15 bytes; the tail of the label tells the queues apart.
  const std::string_view label = threadLabel;
  const std::string name(label.substr(label.size() > 15 ? label.size() - 15 : 0));
  pthread_setname_np(thread.native_handle(), name.c_str());
}

DeviceEventChannel::~DeviceEventChannel() {
  {
    MutexLock hold(state->lock);
    state->stopping = true;
  }
  state->wake.notify_one();
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();  // destroyed from one of its callbacks; see the header
  } else {
    thread.join();
  }
}

void DeviceEventChannel::post(DeviceEvent event) {
  bool wasEmpty = false;
  {
    MutexLock hold(state->lock);
    wasEmpty = state->pending.empty();
    state->pending.push_back(std::move(event));
  }
  // The thread only waits while nothing is pending, so only the first event wakes it.
  if (wasEmpty) state->wake.notify_one();
}

void DeviceEventChannel::State::run() {
  MutexLock hold(lock);
  for (;;) {
    while (pending.empty() && !stopping) wake.wait(hold);
    if (stopping) return;
    std::swap(pending, delivering);
    hold.unlock();
    // Events posted from now on are delivered with the next batch.
    for (DeviceEvent& event : delivering) {
      if (stopping) break;  // the channel is going: the rest are dropped
      deliver(event);
    }
    delivering.clear();
    hold.lock();
  }
}

void DeviceEventChannel::State::deliver(DeviceEvent& e) const {
  switch (e.kind) {
    case DeviceEvent::Kind::reconnect:
      if (callbacks.onDeviceReconnect) callbacks.onDeviceReconnect();
      break;
    case DeviceEvent::Kind::battery:
      if (callbacks.onBatteryUpdate) {
        callbacks.onBatteryUpdate(e.hasPercent ? std::optional<int64_t>(e.first) : std::nullopt, e.status,
                                  e.batteryLevel);
      }
      break;
    case DeviceEvent::Kind::buttons:
      if (callbacks.onDivertedButtonsChanged) {
        const HIDPP::DivertedButtons& held = e.buttons;
        callbacks.onDivertedButtonsChanged(std::set<uint16_t>(held.cids.begin(), held.cids.begin() + held.count));
      }
      break;
    case DeviceEvent::Kind::rawXY:
      if (callbacks.onDivertedRawXY) callbacks.onDivertedRawXY(e.first, e.second);
      break;
    case DeviceEvent::Kind::boltPairing:
      if (callbacks.onBoltPairingStateChanged) callbacks.onBoltPairingStateChanged(std::move(e.pairing));
      // The new device is probed like a mouse that came back.
      if (e.first != 0 && callbacks.onDeviceReconnect) callbacks.onDeviceReconnect();
      break;
  }
}

}  // namespace pelmarik

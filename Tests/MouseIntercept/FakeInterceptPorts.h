#pragma once
// Fakes of the interception ports: injected events, recorded output, values
// with failure injection. Each is safe to use from the thread that drives it
// and from the component's threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PelmarikCore/MouseIntercept/AccelerationStore.h"
#include "PelmarikCore/MouseIntercept/EventSink.h"
#include "PelmarikCore/MouseIntercept/EventTap.h"
#include "PelmarikCore/MouseIntercept/HotkeyRegistrar.h"
#include "PelmarikCore/MouseIntercept/MouseReportSource.h"
#include "PelmarikCore/MouseIntercept/TaskQueue.h"
#include "PelmarikCore/MouseIntercept/Workspace.h"

namespace pelmarik::testing {

// Delivers events on the calling thread, as the tap thread would.
class FakeEventTap final : public EventTap {
 public:
  std::atomic<bool> startSucceeds{true};

  bool start(EventTapHandler& h) override {
    std::lock_guard guard(mutex);
    ++starts;
    if (!startSucceeds) return false;
    handler = &h;
    h.tapThreadStarted();
    return true;
  }
  void stop() override {
    std::lock_guard guard(mutex);
    handler = nullptr;
  }
  void enable() override {
    std::lock_guard guard(mutex);
    ++enables;
  }

  // Stops on its own, as a hung tap thread does, and delivers nothing until started again.
  void stopOnItsOwn(const std::string& reason) {
    EventTapHandler* target;
    {
      std::lock_guard guard(mutex);
      target = std::exchange(handler, nullptr);
    }
    if (target) target->tapStopped(reason);
  }

  // A mouse goes away, as the tap reports it.
  void unplug(std::uint32_t device) {
    EventTapHandler* target;
    {
      std::lock_guard guard(mutex);
      target = handler;
    }
    if (target) target->deviceGone(device);
  }

  // The verdict, or absent when no tap runs.
  std::optional<EventTapVerdict> deliver(InputEvent& event) {
    EventTapHandler* target;
    {
      std::lock_guard guard(mutex);
      target = handler;
    }
    if (!target) return std::nullopt;
    return target->handleEvent(event);
  }
  bool running() {
    std::lock_guard guard(mutex);
    return handler != nullptr;
  }
  int enableCount() {
    std::lock_guard guard(mutex);
    return enables;
  }
  int startCount() {
    std::lock_guard guard(mutex);
    return starts;
  }

 private:
  std::mutex mutex;
  EventTapHandler* handler = nullptr;
  int enables = 0;
  int starts = 0;
};

struct Post {
  enum Kind { scroll, key, click } kind;
  std::int64_t a = 0;  // vertical pixels, key code or button
  std::int64_t b = 0;  // horizontal pixels or flags
  bool operator==(const Post&) const = default;
};

inline Post scrollPost(std::int64_t v, std::int64_t h) { return {Post::scroll, v, h}; }
inline Post keyPost(std::int64_t key, std::int64_t flags) { return {Post::key, key, flags}; }
inline Post clickPost(std::int64_t button) { return {Post::click, button, 0}; }

class RecordingEventSink final : public EventSink {
 public:
  bool fails = false;

  bool postScroll(std::int32_t v, std::int32_t h) override { return record(scrollPost(v, h)); }
  bool postKey(std::uint16_t key, std::uint64_t flags) override {
    return record(keyPost(key, static_cast<std::int64_t>(flags)));
  }
  bool postOtherMouseClick(std::int64_t button) override { return record(clickPost(button)); }

  std::vector<Post> posts() {
    std::lock_guard guard(mutex);
    return recorded;
  }
  void clear() {
    std::lock_guard guard(mutex);
    recorded.clear();
  }
  // Waits until the posts so far satisfy the condition (for sinks fed by a
  // real queue).
  bool waitUntil(const std::function<bool(const std::vector<Post>&)>& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock guard(mutex);
    return changed.wait_for(guard, limit, [&] { return condition(recorded); });
  }

 private:
  bool record(Post post) {
    std::lock_guard guard(mutex);
    if (fails) return false;
    recorded.push_back(post);
    changed.notify_all();
    return true;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Post> recorded;
};

// A scripted report stream: the test plays the source's thread, or lets a
// thread of its own play it.
class ScriptedMouseReportSource final : public MouseReportSource {
 public:
  bool openSucceeds = true;

  bool open(MouseReportListener& l) override {
    std::lock_guard guard(mutex);
    if (!openSucceeds) return false;
    listener = &l;
    ++opens;
    return true;
  }
  bool close() override {
    std::thread thread;
    {
      std::lock_guard guard(mutex);
      listener = nullptr;
      thread = std::move(player);
    }
    if (thread.joinable()) thread.join();
    return true;
  }

  void match(std::uint64_t id, MouseDeviceInfo info) {
    if (auto* l = current()) l->deviceMatched(id, info);
  }
  void remove(std::uint64_t id) {
    if (auto* l = current()) l->deviceRemoved(id);
  }
  void report(std::uint64_t id, std::size_t length = 8) {
    if (auto* l = current()) l->reportReceived(id, length);
  }
  // Runs the script on a thread of the source's own until close().
  void play(std::function<void(ScriptedMouseReportSource&)> script) {
    std::lock_guard guard(mutex);
    player = std::thread([this, script = std::move(script)] { script(*this); });
  }
  int openCount() {
    std::lock_guard guard(mutex);
    return opens;
  }

 private:
  MouseReportListener* current() {
    std::lock_guard guard(mutex);
    return listener;
  }
  std::mutex mutex;
  MouseReportListener* listener = nullptr;
  std::thread player;
  int opens = 0;
};

class FakeAccelerationStore final : public AccelerationStore {
 public:
  std::optional<double> value = 0.5;  // absent = the read fails
  bool writeFails = false;
  std::vector<double> writes;  // successful and failed alike
  int reads = 0;

  std::optional<double> read() override {
    ++reads;
    return value;
  }
  bool write(double v) override {
    writes.push_back(v);
    if (writeFails) return false;
    value = v;
    return true;
  }
  int calls() const { return reads + static_cast<int>(writes.size()); }
};

// Registrations by key code; press() plays the desktop delivering a hotkey.
class FakeHotkeyRegistrar final : public HotkeyRegistrar {
 public:
  bool installFails = false;
  std::set<std::uint32_t> takenKeys;  // held by "another program"

  bool installHandler(HotkeyHandler& h) override {
    std::lock_guard guard(mutex);
    ++installs;
    if (installFails) return false;
    handler = &h;
    return true;
  }
  void removeHandler() override {
    std::lock_guard guard(mutex);
    handler = nullptr;
  }
  std::optional<Registration> registerHotkey(std::uint32_t key, std::uint32_t modifiers, std::uint32_t signature,
                                             std::uint32_t id) override {
    std::lock_guard guard(mutex);
    if (takenKeys.contains(key)) return std::nullopt;
    const Registration ref = nextRef++;
    active[ref] = {key, modifiers, signature, id};
    ++registrations;
    return ref;
  }
  void unregisterHotkey(Registration ref) override {
    std::lock_guard guard(mutex);
    active.erase(ref);
  }

  struct Hotkey {
    std::uint32_t key, modifiers, signature, id;
  };
  std::vector<Hotkey> registered() {
    std::lock_guard guard(mutex);
    std::vector<Hotkey> out;
    for (const auto& [ref, hotkey] : active) out.push_back(hotkey);
    return out;
  }
  bool handlerInstalled() {
    std::lock_guard guard(mutex);
    return handler != nullptr;
  }
  int registrationCount() {
    std::lock_guard guard(mutex);
    return registrations;
  }
  int installCount() {
    std::lock_guard guard(mutex);
    return installs;
  }
  // Delivers a press as the desktop would: the registered signature and id of
  // that key, or the given raw pair.
  void press(std::uint32_t signature, std::uint32_t id) {
    HotkeyHandler* h;
    {
      std::lock_guard guard(mutex);
      h = handler;
    }
    if (h) h->hotkeyPressed(signature, id);
  }
  void pressKey(std::uint32_t key) {
    std::optional<Hotkey> hit;
    {
      std::lock_guard guard(mutex);
      for (const auto& [ref, hotkey] : active)
        if (hotkey.key == key) hit = hotkey;
    }
    if (hit) press(hit->signature, hit->id);
  }

 private:
  std::mutex mutex;
  HotkeyHandler* handler = nullptr;
  std::map<Registration, Hotkey> active;
  Registration nextRef = 1;
  int registrations = 0;
  int installs = 0;
};

class RecordingWorkspace final : public Workspace {
 public:
  bool hasOverview = true;
  int overviews = 0;
  bool openOverview() override {
    ++overviews;
    return hasOverview;
  }
};

// Runs every task at once on the caller's thread (a main queue for tests that
// want registration to have happened when setEnabled returns).
class InlineTaskQueue final : public TaskQueue {
 public:
  void async(Task task) override { task(); }
  void sync(const Task& task) override { task(); }
  TimerID scheduleRepeating(std::uint64_t, std::uint64_t, Task) override { return 0; }
  void cancelTimer(TimerID) override {}
};

}  // namespace pelmarik::testing

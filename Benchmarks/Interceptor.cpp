// The interception core's hot paths: handleEvent per path (ns and heap
// allocations per event; target under 1 us and 0 allocations), the polling
// tracker at 8 kHz, one animator tick, and the glide's cadence on the real
// clock (tick intervals p50/p99/max over a 2 s glide; timer wake-ups after it
// ended, target 0).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "PelmarikCore/MouseIntercept/EventRecording.h"
#include "PelmarikCore/MouseIntercept/MouseInterceptor.h"
#include "PelmarikCore/MouseIntercept/PromptWakeUps.h"
#include "PelmarikCore/MouseIntercept/SerialTaskQueue.h"
#include "PelmarikCore/MouseIntercept/UnpluggedPorts.h"
#include "PelmarikCore/Settings/SettingLimits.h"

// The counting operator new below pairs with free(); GCC cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<long> allocations{0};
// The calling thread's own: handleEvent runs on the tap thread, which must not allocate
// at all; the animator's queue may, once per glide.
thread_local long threadAllocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  ++threadAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace pelmarik {
namespace {

using F = InputEventField;
using T = InputEventType;
using Clock = std::chrono::steady_clock;

class CountingSink final : public EventSink {
 public:
  std::atomic<long> posts{0};
  bool postScroll(std::int32_t, std::int32_t) override { return count(); }
  bool postKey(std::uint16_t, std::uint64_t) override { return count(); }
  bool postOtherMouseClick(std::int64_t) override { return count(); }

 private:
  bool count() {
    posts.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
};

class BenchTap final : public EventTap {
 public:
  bool start(EventTapHandler& handler) override {
    handler.tapThreadStarted();
    return true;
  }
  void stop() override {}
  void enable() override {}
};

MouseInterceptPorts benchPorts(std::shared_ptr<EventSink> sink) {
  MouseInterceptPorts p;
  p.tap = std::make_shared<BenchTap>();
  p.sink = std::move(sink);
  p.reportSource = std::make_shared<UnpluggedMouseReportSource>();
  p.clock = std::make_shared<SteadyMonotonicClock>();
  p.animatorQueue = std::make_shared<SerialTaskQueue>("com.pelmarik.smoothscroll");
  return p;
}

// recordedScroll: a plain scroll while `pelmarikctl record` runs, drained every 20 ms
// by another thread as the engine does. overrideScroll: a plain scroll in a focused
// application with an override, among the most overrides a settings file may hold.
// focusChurn: the same while another thread publishes a focus change every
// millisecond, as a desktop switching windows far faster than any user would.
enum Path { plainScroll, sideButtonScroll, smoothScroll, pointerMotion, recordedScroll, overrideScroll, focusChurn };

// The most overrides a file may hold, "app0".."appN"; "code" among them.
MouseSettings settingsWithOverrides() {
  MouseSettings s;
  s.scrollSpeed = 1.5;
  for (std::size_t i = 0; i + 1 < SettingLimits::maxApplications; ++i)
    s.applications["app" + std::to_string(i)].scrollSpeed = 2.0;
  s.applications["code"].reverseScroll = false;
  s.applications["code"].scrollSpeed = 2.5;
  return s;
}

void BM_HandleEvent(benchmark::State& state) {
  const auto path = static_cast<Path>(state.range(0));
  auto sink = std::make_shared<CountingSink>();
  MouseInterceptor interceptor(benchPorts(sink));
  interceptor.start();
  InterceptSettings settings;
  settings.scrollSpeed = 1.5;
  settings.smoothScroll = path == smoothScroll;
  interceptor.updateSettings(settings);
  const MouseSettings withOverrides = settingsWithOverrides();
  if (path == overrideScroll || path == focusChurn)
    interceptor.updateSettings(InterceptSettings::from(withOverrides, "code"), "code", 1);
  std::atomic<bool> churning{path == focusChurn};
  std::thread switcher;
  if (churning) {
    switcher = std::thread([&] {
      std::uint64_t generation = 1;
      const char* ids[] = {"code", "app7", "org.gnome.Terminal"};
      while (churning.load()) {
        const char* id = ids[generation % 3];
        interceptor.updateSettings(InterceptSettings::from(withOverrides, id), id, ++generation);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the pace of the load, not a wait for anything
      }
    });
  }
  if (path == sideButtonScroll) {
    InputEvent press(T::otherMouseDown);
    press.setInteger(F::mouseButtonNumber, 4);
    interceptor.handleEvent(press);
  }
  InputEvent source(path == pointerMotion ? T::mouseMoved : T::scrollWheel);
  if (path == pointerMotion) {
    source.setInteger(F::mouseDeltaX, 3);
  } else {
    source.setInteger(F::scrollLineDeltaVertical, 1);
    source.setReal(F::scrollFixedPtDeltaVertical, 1.0);
    source.setInteger(F::scrollPointDeltaVertical, 10);
  }
  std::atomic<bool> recording{path == recordedScroll};
  std::thread drainer;
  if (recording) {
    std::atomic<bool> begun{false};
    drainer = std::thread([&] {
      EventRecording session(interceptor.recorder(), interceptor.clock());
      begun = true;
      while (recording.load()) {
        benchmark::DoNotOptimize(session.take());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the engine's drain period
      }
      state.counters["dropped"] = static_cast<double>(session.dropped());
    });
    while (!begun.load()) std::this_thread::yield();
  }
  // Let the queue's threads settle so their own start-up is not counted.
  interceptor.animator().state();
  const long before = allocations.load();
  const long beforeHere = threadAllocations;
  for (auto _ : state) {
    InputEvent event = source;
    benchmark::DoNotOptimize(interceptor.handleEvent(event));
    benchmark::DoNotOptimize(event);
  }
  const long here = threadAllocations - beforeHere;
  const long elsewhere = allocations.load() - before - here;
  const auto perEvent = [&](long n) {
    return static_cast<double>(n) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  };
  state.counters["allocs_per_event"] = perEvent(here);
  state.counters["other_threads_allocs_per_event"] = perEvent(elsewhere);
  recording = false;
  churning = false;
  if (drainer.joinable()) drainer.join();
  if (switcher.joinable()) switcher.join();
  interceptor.stop();
}
BENCHMARK(BM_HandleEvent)
    ->Arg(plainScroll)
    ->Arg(sideButtonScroll)
    ->Arg(smoothScroll)
    ->Arg(pointerMotion)
    ->Arg(recordedScroll)
    ->Arg(overrideScroll)
    ->Arg(focusChurn)
    ->ArgName("path(0plain,1side,2smooth,3motion,4recorded,5override,6focuschurn)");

// What a focus change costs on the main queue: the one lookup among the most
// overrides a file may hold, and the publication to the tap thread.
void BM_FocusChange(benchmark::State& state) {
  MouseInterceptor interceptor(benchPorts(std::make_shared<CountingSink>()));
  const MouseSettings withOverrides = settingsWithOverrides();
  const std::string ids[] = {"code", "app7", "org.gnome.Terminal"};
  std::uint64_t generation = 0;
  for (auto _ : state) {
    const std::string& id = ids[generation % 3];
    interceptor.updateSettings(InterceptSettings::from(withOverrides, id), id, ++generation);
  }
}
BENCHMARK(BM_FocusChange);

// 8 kHz input: one arrival every 125 us of virtual time.
void BM_TrackerRecord8kHz(benchmark::State& state) {
  PollingRateTracker tracker;
  std::uint64_t t = 1'000'000'000;
  for (int i = 0; i < 16'000; ++i) tracker.recordEvent(t += 125'000);  // a full window and then some
  const long before = allocations.load();
  for (auto _ : state) tracker.recordEvent(t += 125'000);
  state.counters["allocs_per_event"] = static_cast<double>(allocations.load() - before) /
                                       static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_TrackerRecord8kHz);

void BM_TrackerSnapshot8kHz(benchmark::State& state) {
  PollingRateTracker tracker;
  std::uint64_t t = 1'000'000'000;
  for (int i = 0; i < 16'000; ++i) tracker.recordEvent(t += 125'000);
  for (auto _ : state) benchmark::DoNotOptimize(tracker.snapshot(t, "Raw USB HID"));
  state.counters["intervals"] = static_cast<double>(tracker.snapshot(t, "x").sampleCount);
}
BENCHMARK(BM_TrackerSnapshot8kHz)->Unit(benchmark::kMicrosecond);

// Runs tasks inline and keeps the tick so the benchmark can call it alone.
class CapturedTickQueue final : public TaskQueue {
 public:
  Task tick;
  void async(Task task) override { task(); }
  void sync(const Task& task) override { task(); }
  TimerID scheduleRepeating(std::uint64_t, std::uint64_t, Task fire) override {
    tick = std::move(fire);
    return 1;
  }
  void cancelTimer(TimerID) override {}
};

void BM_AnimatorTick(benchmark::State& state) {
  auto queue = std::make_shared<CapturedTickQueue>();
  auto sink = std::make_shared<CountingSink>();
  SmoothScrollAnimator animator(queue, sink);
  animator.updateStrength(1.0);
  animator.addDelta(0, 2400);
  const long before = allocations.load();
  long ticks = 0;
  for (auto _ : state) {
    queue->tick();
    // Keep a glide going: top the distance up every 40 ticks, inline.
    if (++ticks % 40 == 0) animator.addDelta(0, 2400);
  }
  state.counters["allocs_per_tick"] = static_cast<double>(allocations.load() - before) /
                                      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_AnimatorTick);

// What the tap thread does when a wheel step starts a glide: one task handed to the
// animator's queue. Allocations on the handing thread, per hand-over.
void BM_GlideHandOver(benchmark::State& state) {
  SerialTaskQueue queue("com.pelmarik.smoothscroll");
  std::atomic<long> ran{0};
  long handed = 0;
  const long before = threadAllocations;
  for (auto _ : state) {
    queue.async([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
    // One at a time, as glides start: the queue runs each before the next comes.
    ++handed;
    while (ran.load(std::memory_order_relaxed) != handed) {
    }
  }
  state.counters["allocs_per_handover"] =
      static_cast<double>(threadAllocations - before) /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_GlideHandOver);

// Wraps the real queue and stamps every timer firing.
class StampingQueue final : public TaskQueue {
 public:
  explicit StampingQueue(std::vector<Clock::time_point>& stamps) : stamps(stamps) {
    stamps.reserve(4096);
    queue.sync(askForPromptWakeUps);  // as the real animator's queue
  }
  void async(Task task) override { queue.async(std::move(task)); }
  void sync(const Task& task) override { queue.sync(task); }
  TimerID scheduleRepeating(std::uint64_t interval, std::uint64_t leeway, Task fire) override {
    return queue.scheduleRepeating(interval, leeway, [this, fire = std::move(fire)] {
      stamps.push_back(Clock::now());  // on the queue's thread only
      fire();
    });
  }
  void cancelTimer(TimerID id) override { queue.cancelTimer(id); }
  SerialTaskQueue queue{"com.pelmarik.smoothscroll"};

 private:
  std::vector<Clock::time_point>& stamps;
};

void BM_GlideCadence(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<Clock::time_point> stamps;
    auto queue = std::make_shared<StampingQueue>(stamps);
    auto sink = std::make_shared<CountingSink>();
    SmoothScrollAnimator animator(queue, sink);
    animator.updateStrength(1.0);
    // Wheel input every 50 ms for 2 s keeps one glide going.
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(2)) {
      animator.addDelta(0, 300);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Wait out the rest of the glide, then watch 0.5 s more for stray ticks.
    while (animator.state().gliding) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::size_t atEnd = 0;
    queue->sync([&] { atEnd = stamps.size(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::size_t later = 0;
    queue->sync([&] { later = stamps.size(); });

    std::vector<double> intervals;
    queue->sync([&] {
      for (std::size_t i = 1; i < atEnd; ++i) {
        intervals.push_back(std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count());
      }
    });
    std::sort(intervals.begin(), intervals.end());
    const auto at = [&](double q) { return intervals[static_cast<std::size_t>(q * (intervals.size() - 1))]; };
    state.counters["ticks"] = static_cast<double>(atEnd);
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = intervals.back();
    state.counters["wakeups_after_glide"] = static_cast<double>(later - atEnd);
  }
}
BENCHMARK(BM_GlideCadence)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pelmarik

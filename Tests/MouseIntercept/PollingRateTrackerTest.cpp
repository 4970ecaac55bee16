/*
 * Tests PollingRateTracker, which turns arrival timestamps in nanoseconds into rate, interval,
 * jitter and peak figures. It also tests RawHIDPollingObserver, fed by a scripted report source
 * through the interceptor. pollingSnapshot names "Raw USB HID" as its source only while an
 * attached device is reporting, and otherwise uses the tap's tracker. feed lays down evenly spaced
 * arrivals so each case can be traced by hand.
 */
#include <gtest/gtest.h>

#include "MouseIntercept/InterceptorRig.h"
#include "PelmarikCore/MouseIntercept/PollingRateTracker.h"
#include "PelmarikCore/MouseIntercept/RawHIDPollingObserver.h"

namespace pelmarik::testing {
namespace {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kStart = 10'000 * kMs;

// Arrivals every `interval` from kStart; the time of the last one.
std::uint64_t feed(PollingRateTracker& tracker, int count, std::uint64_t interval, std::uint64_t start = kStart) {
  std::uint64_t t = start;
  for (int i = 0; i < count; ++i, t += interval) tracker.recordEvent(t);
  // The loop leaves t one interval past the last arrival, so one interval is taken back.
  return t - interval;
}

TEST(PollingRateTracker, SteadyStreamWhileMovingAndAfterItStopped) {
  PollingRateTracker tracker;
  // 1000 arrivals 1 ms apart give 999 intervals, every one 1 ms.
  const std::uint64_t last = feed(tracker, 1000, kMs);
  PollingStats s = tracker.snapshot(last + kMs, "CGEventTap");
  EXPECT_TRUE(s.isMoving);
  EXPECT_DOUBLE_EQ(s.currentHz, 1000);
  EXPECT_DOUBLE_EQ(s.averageIntervalMs, 1.0);
  EXPECT_DOUBLE_EQ(s.jitterMs, 0);
  EXPECT_DOUBLE_EQ(s.peakHz, 1000);
  EXPECT_EQ(s.sampleCount, 999) << "one interval fewer than the timestamps";
  EXPECT_EQ(s.source, "CGEventTap");

  // 400 ms after the last arrival the mouse counts as stopped: the rates read 0, but the sample
  // count and the peak remain.
  s = tracker.snapshot(last + 400 * kMs, "CGEventTap");
  EXPECT_FALSE(s.isMoving);
  EXPECT_EQ(s.currentHz, 0);
  EXPECT_EQ(s.averageIntervalMs, 0);
  EXPECT_EQ(s.jitterMs, 0);
  EXPECT_GT(s.sampleCount, 0);
  EXPECT_DOUBLE_EQ(s.peakHz, 1000);
}

TEST(PollingRateTracker, FewSamplesPausesAndTheEmptyTracker) {
  struct Case {
    const char* name;
    int count;
    std::uint64_t interval;
    std::int64_t sampleCount;
  };
  // Two timestamps, or intervals of 60 ms (above the 50 ms bound), give no accepted interval.
  // sampleCount is then the number of arrivals and the rates stay 0. The last arrival is at the
  // snapshot time, so isMoving still holds.
  for (const Case c : {Case{"two timestamps", 2, kMs, 2}, Case{"60 ms apart, all pauses", 10, 60 * kMs, 10}}) {
    PollingRateTracker tracker;
    const std::uint64_t last = feed(tracker, c.count, c.interval, kStart);
    const PollingStats s = tracker.snapshot(last, "x");
    EXPECT_EQ(s.sampleCount, c.sampleCount) << c.name;
    EXPECT_EQ(s.currentHz, 0) << c.name;
    EXPECT_EQ(s.peakHz, 0) << c.name;
    EXPECT_TRUE(s.isMoving) << c.name;
  }
  PollingRateTracker empty;
  // An empty tracker is never moving, even at time 0.
  EXPECT_FALSE(empty.snapshot(kStart, "x").isMoving);
  EXPECT_FALSE(empty.snapshot(0, "x").isMoving);
}

TEST(PollingRateTracker, IntervalBoundsAreInclusive) {
  // Both 0.1 ms and 50 ms are accepted: five arrivals give four intervals.
  for (std::uint64_t interval : {std::uint64_t{100'000}, 50 * kMs}) {
    PollingRateTracker tracker;
    const std::uint64_t last = feed(tracker, 5, interval);
    const PollingStats s = tracker.snapshot(last, "x");
    EXPECT_EQ(s.sampleCount, 4) << interval;
    EXPECT_DOUBLE_EQ(s.averageIntervalMs, static_cast<double>(interval) / 1e6) << interval;
  }
  PollingRateTracker tracker;
  const std::uint64_t last = feed(tracker, 5, 99'999);
  // 99'999 ns is rejected, so sampleCount falls back to the five arrivals.
  EXPECT_EQ(tracker.snapshot(last, "x").sampleCount, 5) << "just under 0.1 ms is a duplicate";
}

TEST(PollingRateTracker, PeakNeedsTwelveIntervalsAndResets) {
  PollingRateTracker eleven;
  // 12 arrivals give 11 intervals, one short of the twelve the peak needs; 13 arrivals at 2 ms
  // give 500 Hz.
  std::uint64_t last = feed(eleven, 12, 2 * kMs);
  EXPECT_EQ(eleven.snapshot(last, "x").peakHz, 0);

  PollingRateTracker twelve;
  last = feed(twelve, 13, 2 * kMs);
  EXPECT_DOUBLE_EQ(twelve.snapshot(last, "x").peakHz, 500);
  twelve.resetPeak();
  // The window still holds those twelve intervals: the next snapshot raises
  // the peak again; after a quiet second it stays 0.
  EXPECT_DOUBLE_EQ(twelve.snapshot(last, "x").peakHz, 500);
  twelve.resetPeak();
  EXPECT_EQ(twelve.snapshot(last + 2000 * kMs, "x").peakHz, 0);
}

TEST(PollingRateTracker, JitterIsThePopulationDeviation) {
  PollingRateTracker tracker;
  std::uint64_t t = kStart;
  tracker.recordEvent(t);
  // Intervals alternate 1 ms and 3 ms: the mean is 2 ms, every interval is 1 ms from it, so the
  // deviation is 1 ms and the rate 500 Hz.
  for (int i = 0; i < 10; ++i) tracker.recordEvent(t += (i % 2 ? 3 : 1) * kMs);
  const PollingStats s = tracker.snapshot(t, "x");
  EXPECT_DOUBLE_EQ(s.averageIntervalMs, 2.0);
  EXPECT_DOUBLE_EQ(s.jitterMs, 1.0);
  EXPECT_DOUBLE_EQ(s.currentHz, 500);
}

TEST(PollingRateTracker, WindowSlidesOverAFastStream) {
  PollingRateTracker tracker;
  // Only the last second of 0.125 ms intervals counts: 8000 intervals, 8000 Hz.
  const std::uint64_t last = feed(tracker, 24'000, 125'000);  // 8 kHz for three seconds
  const PollingStats s = tracker.snapshot(last, "x");
  EXPECT_EQ(s.sampleCount, 8000);
  EXPECT_DOUBLE_EQ(s.currentHz, 8000);
}

TEST(PollingRateTracker, AFloodKeepsTheNewestArrivalsAndRecoversAfter) {
  PollingRateTracker tracker;
  // 40 kHz for a second: more arrivals than the ring holds, every interval a duplicate.
  std::uint64_t last = feed(tracker, 40'000, 25'000);
  // Every 25 µs interval is under 0.1 ms, so sampleCount is the arrivals the ring still holds.
  EXPECT_EQ(tracker.snapshot(last, "x").sampleCount, static_cast<std::int64_t>(PollingRateTracker::capacity));
  // Then 1 kHz for half a second: the flood's tail is still in the window but its
  // intervals are not accepted; the real ones are measured.
  last = feed(tracker, 500, kMs, last + kMs);
  const PollingStats s = tracker.snapshot(last, "x");
  EXPECT_DOUBLE_EQ(s.currentHz, 1000);
  // Trace: 499 intervals inside the 1 kHz run, plus the 1 ms step from the flood's last arrival.
  EXPECT_EQ(s.sampleCount, 500) << "the 1 ms step out of the flood counts too";
}

class RawReports : public ::testing::Test {
 protected:
  InterceptorRig rig;
  // Moves the clock 1 ms before each report, giving a 1 kHz stream.
  void reportsEveryMs(std::uint64_t device, int count) {
    for (int i = 0; i < count; ++i) {
      rig.clock->advanceTo(rig.clock->nowNs() + kMs);
      rig.reports->report(device);
    }
  }
  std::string source() { return rig.interceptor.pollingSnapshot(rig.clock->nowNs()).source; }
};

// Matching a device alone does not switch the source; reports must arrive. Removing the device, or
// restarting the interceptor, falls back to the tap.
TEST_F(RawReports, SourceIsRawOnlyWhileAReportingDeviceIsAttached) {
  EXPECT_EQ(source(), "CGEventTap") << "no report yet";
  rig.reports->match(1, {std::int64_t{1133}, "USB"});
  EXPECT_EQ(source(), "CGEventTap") << "attached, no report yet";
  reportsEveryMs(1, 20);
  const PollingStats s = rig.interceptor.pollingSnapshot(rig.clock->nowNs());
  EXPECT_EQ(s.source, "Raw USB HID");
  EXPECT_DOUBLE_EQ(s.currentHz, 1000);
  rig.reports->remove(1);
  EXPECT_EQ(source(), "CGEventTap") << "unplugged";
  rig.interceptor.stop();
  rig.interceptor.start();
  rig.reports->match(2, {});
  EXPECT_EQ(source(), "CGEventTap") << "a restart forgets earlier reports";
}

TEST_F(RawReports, DeviceFilterAndShortReports) {
  struct Case {
    const char* name;
    MouseDeviceInfo info;
    bool counted;
  };
  // Each case uses a fresh rig, so one device's report cannot make another case active.
  const std::vector<Case> cases = {{"apple over bluetooth", {std::int64_t{1452}, "Bluetooth"}, false},
                                   {"apple without transport", {std::int64_t{1452}, ""}, false},
                                   {"apple over usb", {std::int64_t{1452}, "USB"}, true},
                                   {"no vendor", {std::nullopt, ""}, true},
                                   {"receiver", {std::int64_t{1133}, "USB"}, true}};
  std::uint64_t id = 10;
  for (const Case& c : cases) {
    InterceptorRig fresh;
    fresh.reports->match(++id, c.info);
    fresh.reports->report(id);
    EXPECT_EQ(fresh.interceptor.rawHIDObserver().isActive(), c.counted) << c.name;
  }
  rig.reports->match(1, {});
  // A report of 2 bytes is not counted, and neither is a report from an id that was never matched.
  rig.reports->report(1, 2);
  EXPECT_FALSE(rig.interceptor.rawHIDObserver().isActive()) << "2-byte report";
  rig.reports->report(99);
  EXPECT_FALSE(rig.interceptor.rawHIDObserver().isActive()) << "unknown device";
}

TEST_F(RawReports, ResetPeakResetsBothTrackers) {
  rig.reports->match(1, {});
  // The raw reports run at 1 kHz and the tap's motions at 500 Hz. The snapshot peak is 1000, the
  // raw one, and resetPeak clears both, so neither returns after a quiet 2 s.
  reportsEveryMs(1, 20);
  for (int i = 0; i < 20; ++i) {
    rig.clock->advanceTo(rig.clock->nowNs() + 2 * kMs);
    InputEvent e = motionEvent(T::mouseMoved, 1, 0);
    rig.send(e);
  }
  EXPECT_DOUBLE_EQ(rig.interceptor.pollingSnapshot(rig.clock->nowNs()).peakHz, 1000);
  rig.interceptor.resetPeak();
  rig.clock->advanceTo(rig.clock->nowNs() + 2000 * kMs);
  EXPECT_EQ(rig.interceptor.pollingSnapshot(rig.clock->nowNs()).peakHz, 0);
  rig.reports->remove(1);
  EXPECT_EQ(rig.interceptor.pollingSnapshot(rig.clock->nowNs()).peakHz, 0);
}

TEST_F(RawReports, FailedOpenLeavesTheTapMeasure) {
  InterceptorRig failing;
  failing.interceptor.stop();
  failing.reports->openSucceeds = false;
  // A failed open of the report source does not fail start; the tap alone measures.
  EXPECT_TRUE(failing.interceptor.start());
  EXPECT_FALSE(failing.interceptor.rawHIDObserver().isRunning());
}

// stop() while the source's thread is delivering: it returns only after the
// thread is done, so the observer may go at once (checked under TSan/ASan).
TEST(RawHIDPollingObserver, StopWaitsForTheReportThread) {
  auto source = std::make_shared<ScriptedMouseReportSource>();
  // A real monotonic clock, since play drives reports from another thread while stop runs; 20
  // rounds give the race more chances.
  auto clock = std::make_shared<SteadyMonotonicClock>();
  for (int round = 0; round < 20; ++round) {
    auto observer = std::make_unique<RawHIDPollingObserver>(source, clock);
    ASSERT_TRUE(observer->start());
    source->play([](ScriptedMouseReportSource& s) {
      s.match(1, {});
      for (int i = 0; i < 200; ++i) s.report(1);
    });
    observer->stop();
    observer.reset();
  }
}

}  // namespace
}  // namespace pelmarik::testing

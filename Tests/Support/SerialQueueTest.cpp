#include "PelmarikCore/Support/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using pelmarik::SerialQueue;

TEST(SerialQueue, RunsTasksInOrderOnOneThreadWhateverTheSubmitter) {
  SerialQueue queue("com.pelmarik.test");
  std::vector<int> seen;  // touched only on the queue
  std::thread::id runner;
  bool oneThread = true;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < 250; ++i)
        queue.async([&, p, i] {
          if (runner == std::thread::id{}) runner = std::this_thread::get_id();
          oneThread = oneThread && runner == std::this_thread::get_id();
          seen.push_back(p * 1000 + i);
        });
    });
  }
  for (auto& t : producers) t.join();
  queue.sync([] {});
  ASSERT_EQ(seen.size(), 1000u);
  EXPECT_TRUE(oneThread);
  EXPECT_NE(runner, std::this_thread::get_id());
  // Per producer, FIFO order is kept.
  std::vector<int> last(4, -1);
  for (int v : seen) {
    EXPECT_GT(v % 1000, last[v / 1000]) << "task " << v << " ran out of order";
    last[v / 1000] = v % 1000;
  }
}

TEST(SerialQueue, SyncFromItsOwnThreadRunsInline) {
  SerialQueue queue("q");
  bool inner = false;
  queue.sync([&] {
    EXPECT_TRUE(queue.isCurrent());
    queue.sync([&] { inner = true; });
  });
  EXPECT_TRUE(inner);
  EXPECT_FALSE(queue.isCurrent());
}

// Firings, counted on the queue, and waits for them.
class FiringLog {
 public:
  void add() {
    {
      std::lock_guard lock(mutex);
      times.push_back(SerialQueue::Clock::now());
    }
    changed.notify_all();
  }
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return times.size() >= count; });
  }
  std::vector<SerialQueue::Clock::time_point> all() {
    std::lock_guard lock(mutex);
    return times;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<SerialQueue::Clock::time_point> times;
};

// A timer scheduled now with `interval` first fires after every deadline an older timer
// of the same interval has up to now plus one interval: once it has fired, a firing of
// the older one that was still to come would have come first.
void waitOneIntervalOnTheQueue(SerialQueue& queue, SerialQueue::Clock::duration interval) {
  FiringLog marker;
  const auto id = queue.scheduleRepeating(interval, {}, [&] { marker.add(); });
  ASSERT_TRUE(marker.waitFor(1));
  queue.cancelTimer(id);
  queue.sync([] {});  // no firing of it still running
}

TEST(SerialQueue, RepeatingTimerKeepsItsCadenceAndStopsOnCancel) {
  SerialQueue queue("q");
  FiringLog fires;
  const auto start = SerialQueue::Clock::now();
  auto id = queue.scheduleRepeating(20ms, 2ms, [&] { fires.add(); });
  ASSERT_TRUE(fires.waitFor(5));
  queue.cancelTimer(id);
  size_t countAtCancel = 0;
  queue.sync([&] { countAtCancel = fires.all().size(); });
  waitOneIntervalOnTheQueue(queue, 20ms);
  const auto times = fires.all();
  EXPECT_EQ(times.size(), countAtCancel) << "timer fired after cancel";

  // No firing comes early, and none is made up in a burst: the n-th firing is not earlier
  // than n intervals.
  for (size_t i = 0; i < times.size(); ++i) EXPECT_GE(times[i] - start, 20ms * static_cast<int>(i + 1)) << i;
}

TEST(SerialQueue, TimerHandlerMayCancelItselfAndTasksInterleave) {
  SerialQueue queue("q");
  std::atomic<int> fired{0};
  FiringLog log;
  SerialQueue::TimerID id = 0;
  queue.sync([&] {
    id = queue.scheduleRepeating(5ms, 0ms, [&] {
      if (++fired == 3) queue.cancelTimer(id);
      log.add();
    });
  });
  ASSERT_TRUE(log.waitFor(3));
  waitOneIntervalOnTheQueue(queue, 5ms);
  EXPECT_EQ(fired.load(), 3);
}

TEST(SerialQueue, ShutdownRunsQueuedTasksDropsTimersAndRefusesNewWork) {
  std::atomic<int> ran{0};
  std::atomic<int> ticks{0};
  {
    SerialQueue queue("q");
    queue.scheduleRepeating(1ms, 0ms, [&] { ++ticks; });
    // Holds the queue while the tasks are queued behind it.
    std::atomic<bool> release{false};
    queue.async([&] {
      while (!release) std::this_thread::yield();
    });
    for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
    release = true;
    queue.shutdown();
    EXPECT_EQ(ran.load(), 10);
    const int ticksAtShutdown = ticks.load();
    queue.async([&] { ++ran; });
    EXPECT_EQ(queue.scheduleRepeating(1ms, 0ms, [&] { ++ticks; }), 0u);
    // The thread is joined: nothing can run any more.
    EXPECT_EQ(ran.load(), 10);
    EXPECT_EQ(ticks.load(), ticksAtShutdown);
    queue.shutdown();  // idempotent; the destructor calls it again too
  }
}

TEST(SerialQueue, ShutdownFromItsOwnTaskDoesNotDeadlock) {
  auto queue = std::make_unique<SerialQueue>("q");
  SerialQueue* raw = queue.get();
  std::atomic<bool> release{false};
  std::atomic<bool> after{false};
  queue->async([&] {
    while (!release) std::this_thread::yield();
    raw->shutdown();
  });
  queue->async([&] { after = true; });  // queued before the shutdown: still runs
  release = true;
  queue.reset();
  EXPECT_TRUE(after.load());
}

#include "PelmarikCore/Support/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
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

TEST(SerialQueue, RepeatingTimerKeepsItsCadenceAndStopsOnCancel) {
  SerialQueue queue("q");
  std::vector<SerialQueue::Clock::time_point> fires;  // queue only
  const auto start = SerialQueue::Clock::now();
  auto id = queue.scheduleRepeating(20ms, 2ms, [&] { fires.push_back(SerialQueue::Clock::now()); });
  std::this_thread::sleep_for(230ms);
  queue.cancelTimer(id);
  size_t countAtCancel = 0;
  queue.sync([&] { countAtCancel = fires.size(); });
  std::this_thread::sleep_for(60ms);
  queue.sync([&] { EXPECT_EQ(fires.size(), countAtCancel) << "timer fired after cancel"; });

  // About 11 firings in 230 ms; generous bounds for a loaded machine.
  EXPECT_GE(countAtCancel, 7u);
  EXPECT_LE(countAtCancel, 12u);
  ASSERT_FALSE(fires.empty());
  EXPECT_GE(fires.front() - start, 20ms) << "first firing came before one interval";
  // No drift: the n-th firing is not earlier than n intervals.
  for (size_t i = 0; i < fires.size(); ++i) EXPECT_GE(fires[i] - start, 20ms * static_cast<int>(i + 1));
}

TEST(SerialQueue, TimerHandlerMayCancelItselfAndTasksInterleave) {
  SerialQueue queue("q");
  std::atomic<int> fired{0};
  SerialQueue::TimerID id = 0;
  queue.sync([&] {
    id = queue.scheduleRepeating(5ms, 0ms, [&] {
      if (++fired == 3) queue.cancelTimer(id);
    });
  });
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(fired.load(), 3);
}

TEST(SerialQueue, ShutdownRunsQueuedTasksDropsTimersAndRefusesNewWork) {
  std::atomic<int> ran{0};
  std::atomic<int> ticks{0};
  {
    SerialQueue queue("q");
    queue.scheduleRepeating(1ms, 0ms, [&] { ++ticks; });
    queue.async([] { std::this_thread::sleep_for(20ms); });
    for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
    queue.shutdown();
    EXPECT_EQ(ran.load(), 10);
    const int ticksAtShutdown = ticks.load();
    queue.async([&] { ++ran; });
    EXPECT_EQ(queue.scheduleRepeating(1ms, 0ms, [&] { ++ticks; }), 0u);
    std::this_thread::sleep_for(10ms);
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

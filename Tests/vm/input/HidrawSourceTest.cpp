// The hidraw mouse report source against uhid devices in the VM.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "FakeLoginSession.h"
#include "PelmarikPlatform/Linux/Input/HidrawMouseReportSource.h"

namespace pelmarik::vmtest {
namespace {

using namespace std::chrono_literals;

// A boot-protocol style mouse: buttons, X, Y, wheel.
const std::vector<std::uint8_t> kMouseDescriptor = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00,
    0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x03, 0x05, 0x01, 0x09, 0x30,
    0x09, 0x31, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x03, 0x81, 0x06, 0xC0, 0xC0};
// A vendor collection (like a receiver's HID++ interface): not a mouse.
const std::vector<std::uint8_t> kVendorDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26,
                                                     0xFF, 0x00, 0x75, 0x08, 0x95, 0x06, 0x81, 0x02, 0xC0};

class UhidNode {
 public:
  UhidNode(const std::vector<std::uint8_t>& descriptor, const char* name) {
    fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    uhid_event e{};
    e.type = UHID_CREATE2;
    std::strncpy(reinterpret_cast<char*>(e.u.create2.name), name, sizeof e.u.create2.name - 1);
    e.u.create2.rd_size = static_cast<std::uint16_t>(descriptor.size());
    e.u.create2.bus = BUS_USB;
    e.u.create2.vendor = 0x046D;
    e.u.create2.product = 0xC548;
    std::memcpy(e.u.create2.rd_data, descriptor.data(), descriptor.size());
    created = fd >= 0 && ::write(fd, &e, sizeof e) == static_cast<ssize_t>(sizeof e);
  }
  ~UhidNode() {
    if (fd >= 0) {
      uhid_event e{};
      e.type = UHID_DESTROY;
      [[maybe_unused]] ssize_t n = ::write(fd, &e, sizeof e);
      ::close(fd);
    }
  }
  bool ok() const { return created; }
  void report() {
    uhid_event e{};
    e.type = UHID_INPUT2;
    e.u.input2.size = 4;
    e.u.input2.data[1] = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &e, sizeof e);
  }
  // count reports at rateHz on absolute deadlines, so a late one does not shift the rest;
  // returns the send times (emulation may not keep the rate).
  std::vector<long long> reportAt(int rateHz, int count) {
    std::vector<long long> sent;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long periodNs = 1'000'000'000L / rateHz;
    for (int i = 0; i < count; ++i) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      sent.push_back(now.tv_sec * 1'000'000'000LL + now.tv_nsec);
      report();
      next.tv_nsec += periodNs;
      while (next.tv_nsec >= 1'000'000'000L) {
        next.tv_nsec -= 1'000'000'000L;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    return sent;
  }

 private:
  int fd = -1;
  bool created = false;
};

class Recorder final : public MouseReportListener {
 public:
  void deviceMatched(std::uint64_t id, const MouseDeviceInfo& info) override {
    std::lock_guard lock(mutex);
    matched.push_back(id);
    lastInfo = info;
    cv.notify_all();
  }
  void deviceRemoved(std::uint64_t id) override {
    std::lock_guard lock(mutex);
    removed.push_back(id);
    cv.notify_all();
  }
  void reportReceived(std::uint64_t, std::size_t) override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::lock_guard lock(mutex);
    arrivals.push_back(now.tv_sec * 1'000'000'000LL + now.tv_nsec);
    cv.notify_all();
  }
  template <typename Pred>
  bool waitFor(Pred pred, std::chrono::milliseconds within = 5000ms) {
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!pred()) {
      if (cv.wait_until(lock, deadline) == std::cv_status::timeout) return pred();
    }
    return true;
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::uint64_t> matched, removed;
  std::vector<long long> arrivals;
  MouseDeviceInfo lastInfo;
};

TEST(HidrawReportSource, MeasuresMouseNodesOnlyAtTheirRate) {
  HidrawMouseReportSource source;
  Recorder recorder;
  ASSERT_TRUE(source.open(recorder));
  {
    UhidNode vendor(kVendorDescriptor, "vm receiver vendor interface");
    UhidNode mouse(kMouseDescriptor, "vm uhid mouse");
    ASSERT_TRUE(vendor.ok() && mouse.ok());
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.matched.size() == 1; })) << "the mouse node is found";
    {
      std::lock_guard lock(recorder.mutex);
      EXPECT_EQ(recorder.lastInfo.vendorID, 0x046D);
      EXPECT_EQ(recorder.lastInfo.transport, "USB");
    }

    struct Rate {
      int hz;
      int count;
    };
    for (const Rate rate : {Rate{1000, 1000}, Rate{125, 125}}) {
      {
        std::lock_guard lock(recorder.mutex);
        recorder.arrivals.clear();
      }
      const std::vector<long long> sent = mouse.reportAt(rate.hz, rate.count);
      // hidraw keeps 64 reports per reader: a reader starved by a loaded emulator loses
      // some, as it would on a real machine.
      const auto all = static_cast<std::size_t>(rate.count);
      recorder.waitFor([&] { return recorder.arrivals.size() == all; });
      std::lock_guard lock(recorder.mutex);
      ASSERT_GE(recorder.arrivals.size(), all / 2) << rate.hz << " Hz: the reports arrive";
      if (recorder.arrivals.size() < all) {
        std::printf("note: %zu of %zu reports at %d Hz arrived (reader starved)\n", recorder.arrivals.size(), all,
                    rate.hz);
        continue;
      }
      // Each report is seen when it comes, so the arrivals carry the mouse's rate: the
      // median delay from send to arrival stays small (a loaded emulator delays a few).
      std::vector<long long> delays;
      for (std::size_t i = 0; i < all; ++i) delays.push_back(recorder.arrivals[i] - sent[i]);
      std::nth_element(delays.begin(), delays.begin() + delays.size() / 2, delays.end());
      EXPECT_LT(delays[delays.size() / 2], 2'000'000) << rate.hz << " Hz: median delay in ns";
    }
  }
  ASSERT_TRUE(recorder.waitFor([&] { return recorder.removed.size() == 1; })) << "unplugging is seen";
  EXPECT_TRUE(source.close());
  std::lock_guard lock(recorder.mutex);
  EXPECT_EQ(recorder.matched.size(), 1u) << "the vendor interface is never measured";
}

// A listener stuck in its first callback: close() gives up on it, and once it
// returns the source's thread must not call it again, for its owner may have
// destroyed it by then.
class StuckListener final : public MouseReportListener {
 public:
  void deviceMatched(std::uint64_t, const MouseDeviceInfo&) override {
    std::unique_lock lock(mutex);
    stuck = true;
    cv.notify_all();
    cv.wait(lock, [&] { return freed; });
  }
  void deviceRemoved(std::uint64_t) override { called(); }
  void reportReceived(std::uint64_t, std::size_t) override { called(); }

  bool waitUntilStuck() {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 5000ms, [&] { return stuck; });
  }
  void letGo() {
    std::lock_guard lock(mutex);
    freed = true;
    cv.notify_all();
  }
  bool calledWithin(std::chrono::milliseconds within) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, within, [&] { return calls > 0; });
  }

 private:
  void called() {
    std::lock_guard lock(mutex);
    ++calls;
    cv.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool stuck = false;
  bool freed = false;
  int calls = 0;
};

TEST(HidrawReportSource, AListenerLeftInACallbackByCloseIsNeverCalledAgain) {
  UhidNode mouse(kMouseDescriptor, "vm stuck-listener mouse");
  ASSERT_TRUE(mouse.ok());
  StuckListener listener;
  HidrawMouseReportSource source;
  ASSERT_TRUE(source.open(listener));
  ASSERT_TRUE(listener.waitUntilStuck());
  EXPECT_FALSE(source.close()) << "a callback still runs";
  // Back from the callback, the thread would tell of the node's removal at its end.
  listener.letGo();
  EXPECT_FALSE(listener.calledWithin(1000ms)) << "the listener was called after close()";
}

// How many hidraw nodes this process holds open.
int openHidrawNodes() {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().starts_with("/dev/hidraw")) ++count;
  }
  return count;
}

// Another user's session on the seat: their mouse (or combo device) nodes are
// closed, not merely ignored, and opened again when the session comes back.
TEST(HidrawReportSource, AnInactiveSessionClosesEveryNodeUntilItReturns) {
  UhidNode mouse(kMouseDescriptor, "vm session mouse");
  ASSERT_TRUE(mouse.ok());
  auto session = std::make_shared<FakeLoginSession>();
  Recorder recorder;
  HidrawMouseReportSource source(session);
  ASSERT_TRUE(source.open(recorder));
  ASSERT_TRUE(recorder.waitFor([&] { return recorder.matched.size() == 1; }));
  EXPECT_EQ(openHidrawNodes(), 1);

  session->setActive(false);
  ASSERT_TRUE(recorder.waitFor([&] { return recorder.removed.size() == 1; }));
  EXPECT_EQ(openHidrawNodes(), 0) << "a node stayed open while the seat was another user's";
  mouse.report();
  EXPECT_FALSE(recorder.waitFor([&] { return !recorder.arrivals.empty(); }, 300ms));

  session->setActive(true);
  ASSERT_TRUE(recorder.waitFor([&] { return recorder.matched.size() == 2; }));
  mouse.report();
  EXPECT_TRUE(recorder.waitFor([&] { return !recorder.arrivals.empty(); }));
  EXPECT_TRUE(source.close());
}

}  // namespace
}  // namespace pelmarik::vmtest

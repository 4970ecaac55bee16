// The hand-over every focus backend shares: reports from any thread reach the
// listener on the main queue once per change, and never after stop.

#include "PelmarikDesktop/Backends/FocusDelivery.h"

#include <gtest/gtest.h>

#include "Desktop/DesktopTestSupport.h"

namespace pelmarik {
namespace {

TEST(FocusDelivery, ReportsReachTheListenerOncePerChangeAndNeverAfterDetach) {
  auto mainQueue = std::make_shared<test::TestMainQueue>();
  auto delivery = FocusDelivery::create(mainQueue);
  test::RecordingFocusListener listener;
  delivery->attach(listener);
  for (const char* id : {"", "", "org.mozilla.firefox", "org.mozilla.firefox", "code", "", ""}) delivery->report(id);
  mainQueue->sync([] {});
  EXPECT_EQ(listener.reports(), (std::vector<std::string>{"", "org.mozilla.firefox", "code", ""}));

  delivery->detach();
  delivery->report("foot");
  mainQueue->sync([] {});
  EXPECT_EQ(listener.reports().size(), 4u);

  // A new start hears the focus then, even when it equals the last one.
  test::RecordingFocusListener again;
  delivery->attach(again);
  delivery->report("");
  mainQueue->sync([] {});
  EXPECT_EQ(again.reports(), (std::vector<std::string>{""}));
}

TEST(FocusDelivery, AReportQueuedBeforeDetachIsDropped) {
  auto mainQueue = std::make_shared<test::TestMainQueue>();
  auto delivery = FocusDelivery::create(mainQueue);
  test::RecordingFocusListener listener;
  delivery->attach(listener);
  // Detach runs on the main queue with the report still queued behind it.
  mainQueue->sync([&] {
    delivery->report("late");
    delivery->detach();
  });
  mainQueue->sync([] {});
  EXPECT_TRUE(listener.reports().empty());
}

}  // namespace
}  // namespace pelmarik

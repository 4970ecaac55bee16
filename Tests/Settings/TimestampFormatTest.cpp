/*
 * Checks that TimestampFormat::now renders a given instant as local time to the second under
 * several fixed POSIX time zones, and that it gives consistent results from several threads at
 * once. The TimeZone fixture sets TZ through use and restores the saved value in TearDown. It
 * calls tzset each time so the C library picks up the change.
 */
#include "PelmarikCore/Settings/TimestampFormat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelmarik {
namespace {

using namespace std::chrono;

// Pins the process time zone for one test; POSIX zone strings need no tz database.
class TimeZone : public ::testing::Test {
 protected:
  void use(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  void TearDown() override {
    if (savedZone)
      ::setenv("TZ", savedZone->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Captured when the fixture is constructed, before any call to use.
  std::optional<std::string> savedZone =
      std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

// Builds a UTC instant from calendar parts with C++20 chrono calendar types.
system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

TEST_F(TimeZone, FormatsLocalTime) {
  struct Case {
    const char* zone;
    system_clock::time_point time;
    const char* text;
  };
  // Milliseconds are dropped rather than rounded. IST-5:30 is five and a half hours ahead of UTC,
  // so 08:37:09 UTC reads 14:07:09. EST5 is five hours behind, which moves 03:00 back across the
  // year boundary. The case before the epoch shows that truncation still goes to the earlier
  // second.
  const Case cases[] = {
      {"UTC0", utc(2025, 3, 5, 14, 7, 9), "2025-03-05 14:07:09"},
      {"UTC0", utc(2025, 3, 5, 14, 7, 9) + milliseconds(999), "2025-03-05 14:07:09"},
      {"IST-5:30", utc(2025, 3, 5, 8, 37, 9), "2025-03-05 14:07:09"},
      {"EST5", utc(2025, 1, 1, 3, 0, 0), "2024-12-31 22:00:00"},
      {"UTC0", utc(1969, 12, 31, 23, 59, 59) + milliseconds(500), "1969-12-31 23:59:59"},
  };
  for (const auto& c : cases) {
    use(c.zone);
    EXPECT_EQ(TimestampFormat::now(c.time), c.text) << c.zone;
  }
}

TEST_F(TimeZone, SafeFromManyThreads) {
  use("UTC0");
  const char* expected[] = {"2025-03-05 14:07:09", "2025-03-05 14:08:09", "2025-03-05 14:09:09", "2025-03-05 14:10:09"};
  std::vector<int> wrong(std::size(expected), 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < std::size(expected); ++t)
    threads.emplace_back([&, t] {
      const auto time = utc(2025, 3, 5, 14, 7, 9) + minutes(t);
      // Each thread formats its own instant, one minute apart from the others, 500 times. Each
      // thread writes only its own slot in wrong.
      for (int i = 0; i < 500; ++i)
        if (TimestampFormat::now(time) != expected[t]) ++wrong[t];
    });
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < std::size(expected); ++t) EXPECT_EQ(wrong[t], 0) << expected[t];
}

}  // namespace
}  // namespace pelmarik

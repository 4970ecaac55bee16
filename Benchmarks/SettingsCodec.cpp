// Settings file text: decode (parse, strict field rules, clamp) and the pretty,
// sorted encode that every save writes.

#include "PelmarikCore/Settings/JSONField.h"
#include "PelmarikCore/Settings/MouseSettings.h"
#include "PelmarikCore/Settings/SettingsStore.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

namespace {

using namespace pelmarik;

// Shared input for all four cases: a five-entry preset list and non-default enum values, so the
// encoded text carries those fields.
MouseSettings busySettings() {
  MouseSettings s;
  s.scrollSpeed = 1.35;
  s.smoothScroll = true;
  s.trackingSpeed = 0.75;
  s.dpi = 2400;
  s.dpiPresets = {400, 800, 1600, 3200, 6400};
  s.wheelMode = WheelMode::freespin;
  s.topButtonAction = ButtonAction::gestures;
  s.backButtonAction = ButtonAction::dpiClutch;
  s.lowBatteryThreshold = 20;
  return s;
}

void BM_SettingsDecode(benchmark::State& state) {
  // The text is built once outside the loop, so only parsing and from_json are timed.
  const std::string text = SettingsStore::prettyJSON(busySettings());
  for (auto _ : state) {
    MouseSettings s;
    from_json(nlohmann::json::parse(text), s);
    benchmark::DoNotOptimize(s);
  }
  // Throughput is the fixed text length times the iteration count.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SettingsDecode);

void BM_SettingsClamp(benchmark::State& state) {
  MouseSettings s = busySettings();
  s.scrollSpeed = 9;
  // A scroll speed of 9 and a seven-entry, unsorted preset list running from 100 to 9000 give
  // clamped() different values to check than busySettings holds.
  s.dpiPresets = {100, 9000, 1200, 1600, 2400, 3200, 4000};
  // DoNotOptimize keeps the returned value alive so the call is not dropped.
  for (auto _ : state) benchmark::DoNotOptimize(s.clamped());
}
BENCHMARK(BM_SettingsClamp);

void BM_SettingsEncodePretty(benchmark::State& state) {
  const MouseSettings s = busySettings();
  for (auto _ : state) benchmark::DoNotOptimize(SettingsStore::prettyJSON(s));
}
BENCHMARK(BM_SettingsEncodePretty);

void BM_SettingsRoundTrip(benchmark::State& state) {
  MouseSettings s = busySettings();
  for (auto _ : state) {
    std::string text = SettingsStore::prettyJSON(s);
    // The decoded result goes back into s, so each iteration encodes what the previous one
    // decoded.
    from_json(nlohmann::json::parse(text), s);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SettingsRoundTrip);

}  // namespace

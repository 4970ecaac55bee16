// Status snapshot JSON as published every second, returned on the socket and written
// to the status file: a connected Bolt mouse with 6 paired devices and 8 controls.

#include "PelmarikCore/DaemonIPC/AgentJSON.h"

#include "../Tests/DaemonIPC/SampleStatus.h"

#include <benchmark/benchmark.h>

namespace {

using namespace pelmarik;

// The sample status is built once, so only encoding is timed.
void BM_StatusEncode(benchmark::State& state) {
  const MouseAgentStatus status = testing::sampleStatus();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = AgentJSON::encode(status);
    // bytes holds the size of the last encoding, which feeds both the bytes counter and the
    // throughput.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_StatusEncode);

void BM_StatusDecode(benchmark::State& state) {
  // Encoded once up front so the loop times decoding alone.
  const std::string text = AgentJSON::encode(testing::sampleStatus());
  for (auto _ : state) {
    auto status = AgentJSON::decode<MouseAgentStatus>(text);
    // decode reports failure with an empty optional rather than an exception.
    if (!status) state.SkipWithError("status did not decode");
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StatusDecode);

void BM_ResponseEncode(benchmark::State& state) {
  // The response wraps the same sample status, so this case adds the envelope to BM_StatusEncode's
  // cost.
  const AgentResponse response{true, "ok", testing::sampleStatus()};
  for (auto _ : state) benchmark::DoNotOptimize(AgentJSON::encode(response));
}
BENCHMARK(BM_ResponseEncode);

void BM_CommandDecode(benchmark::State& state) {
  // The text ends in a newline, so the decoder is timed on line-terminated input.
  const std::string text = "{\"action\":\"setScrollSpeed\",\"doubleValue\":1.5}\n";
  for (auto _ : state) benchmark::DoNotOptimize(AgentJSON::decode<AgentCommand>(text));
}
BENCHMARK(BM_CommandDecode);

}  // namespace

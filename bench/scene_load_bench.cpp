// Reading a scene file: the text of N keys (plain nodes of two keys each, a
// name and a position) parsed and checked. The time per key ("per_key") should
// stay flat as the file grows; a parse that goes back over what it read would
// make it grow with the file.
#include <benchmark/benchmark.h>

#include <string>

#include "hostsim/sim/scene_file.h"

namespace bench {
namespace {

std::string SceneOfKeys(long keys) {
  std::string text = R"({"name": "keys", "frames": {"start": 0, "end": 1}, "nodes": [)";
  text.reserve(static_cast<std::size_t>(keys) * 40);
  for (long i = 0; i < keys / 2; ++i) {
    if (i) text += ",\n";
    text += R"({"name": "n)" + std::to_string(i) + R"(", "position": [)" + std::to_string(i % 97) +
            ", " + std::to_string(i % 89) + ", 0]}";
  }
  text += "]}\n";
  return text;
}

// range(0): keys in the nodes' objects.
void BM_ParseSceneKeys(benchmark::State& state) {
  const long keys = state.range(0);
  const std::string text = SceneOfKeys(keys);
  for (auto _ : state) {
    hostsim::SceneData data;
    std::string error;
    if (!hostsim::ParseScene("keys.json", text, data, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(data.nodes.data());
  }
  state.SetItemsProcessed(state.iterations() * keys);
  state.counters["per_key"] =
      benchmark::Counter(static_cast<double>(keys), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseSceneKeys)
    ->ArgName("keys")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
}  // namespace bench

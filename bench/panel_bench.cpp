// The formation panel's select-by-name button with many names: the dialog
// offers every agent, marks the present followers and takes the chosen names
// back. Its cost should grow in step with the names (the "agents" counter).
#include <benchmark/benchmark.h>

#include "hostsim/core/core_host.h"
#include "hostsim/core/panel_host.h"
#include "hostsim/core/undo_stack.h"
#include "scenes.h"

namespace bench {
namespace {

constexpr int kSelectByNameButton = 1003;

// range(0): agents, all of them followers, all chosen again in the reverse order.
void BM_SelectFollowersByName(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SelectByNameScene* s = MakeSelectByNameScene(n);
  if (!s) {
    state.SkipWithError(("scene not built: " + LoadError()).c_str());
    return;
  }
  hostsim::HeadlessPanel* panel = hostsim::HeadlessPanel::Current();
  for (auto _ : state) {
    hostsim::QueuePickByNameChoice(s->names);
    benchmark::DoNotOptimize(panel->Press(kSelectByNameButton));
    state.PauseTiming();
    hostsim::ClearUndo();
    state.ResumeTiming();
  }
  if (s->behavior->ParamBlockAt(0)->TableCount(2) != n)
    state.SkipWithError("the dialog did not leave every name chosen");
  state.counters["agents"] = n;
}
BENCHMARK(BM_SelectFollowersByName)
    ->ArgName("names")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench

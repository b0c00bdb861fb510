// Per-agent costs of the loaded plug-ins, their reference kernels and whole
// simulation steps. Every benchmark walks all of its agents once per
// iteration, in the order the simulation does, and reports the count in the
// "agents" counter: the time per agent is real_time / agents.
// scripts/bench.sh runs them and prints medians and ratios.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/kernels.h"
#include "bench/scenes.h"
#include "hostsim/simulation.h"

namespace bench {
namespace {

constexpr int kPursuers = 10000;
constexpr float kPursuitWeight = 0.5f;
constexpr float kFormationWeight = 1.0f;

void PerAgent(benchmark::State& state, int agents) {
  state.counters["agents"] = agents;
  state.SetItemsProcessed(state.iterations() * agents);
}

bool Ready(benchmark::State& state, const void* scene, const std::string& kernelCheck) {
  if (!scene) {
    state.SkipWithError(("scene not built: " + LoadError()).c_str());
    return false;
  }
  if (!kernelCheck.empty()) {
    state.SkipWithError(("kernels disagree with the plug-in: " + kernelCheck).c_str());
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- pursuit

// range(0): display argument.
void BM_PursuitComputeSteering(benchmark::State& state) {
  const int display = static_cast<int>(state.range(0));
  PursuitScene* s = MakePursuitScene(kPursuers);
  if (!Ready(state, s, s ? CheckPursuitKernels(*s, display) : "")) return;
  BaseBehavior* behavior = s->behavior;
  SceneNode* const* agents = s->agents.data();
  const int n = static_cast<int>(s->agents.size());
  const TimeValue t = s->t;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      SteeringRequest request;
      benchmark::DoNotOptimize(
          behavior->ComputeSteering(agents[i], t, 0, display, kPursuitWeight, &request));
      benchmark::DoNotOptimize(request);
    }
  }
  PerAgent(state, n);
}
BENCHMARK(BM_PursuitComputeSteering)->ArgName("display")->Arg(0)->Arg(1);

void BM_PursuitFloor(benchmark::State& state) {
  const int display = static_cast<int>(state.range(0));
  PursuitScene* s = MakePursuitScene(kPursuers);
  if (!Ready(state, s, s ? CheckPursuitKernels(*s, display) : "")) return;
  SceneNode* const* agents = s->agents.data();
  SceneNode* target = s->target;
  const int n = static_cast<int>(s->agents.size());
  const TimeValue t = s->t;
  const Motion motion = s->motion;
  const HelperSettings helpers = s->helpers;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      SteeringRequest request;
      benchmark::DoNotOptimize(FloorPursuitSteering(agents[i], t, display, kPursuitWeight, target,
                                                    motion, helpers, &request));
      benchmark::DoNotOptimize(request);
    }
  }
  PerAgent(state, n);
}
BENCHMARK(BM_PursuitFloor)->ArgName("display")->Arg(0)->Arg(1);

void BM_PursuitLimit(benchmark::State& state) {
  PursuitScene* s = MakePursuitScene(kPursuers);
  if (!Ready(state, s, s ? CheckPursuitKernels(*s, 0) : "")) return;
  const Motion motion = s->motion;
  for (auto _ : state) {
    LimitPursuit(s->arrays, motion, kPursuitWeight);
    benchmark::ClobberMemory();
  }
  PerAgent(state, s->arrays.Count());
}
BENCHMARK(BM_PursuitLimit);

// One UpdateTracking a step, each step one frame after the last.
void BM_PursuitUpdateTracking(benchmark::State& state) {
  PursuitScene* s = MakePursuitScene(kPursuers);
  if (!Ready(state, s, "")) return;
  BaseBehavior* behavior = s->behavior;
  int frame = 0;
  for (auto _ : state) {
    behavior->UpdateTracking(frame * kFrame);
    if (++frame == 1000) frame = 0;
  }
  // Put the record back for the steering benchmarks.
  behavior->ResetTracking(0);
  behavior->UpdateTracking(s->t);
  PerAgent(state, 1);
}
BENCHMARK(BM_PursuitUpdateTracking);

// ---------------------------------------------------------------- formation

// range(0): followers; range(1): leader kind (0 an agent, 1 keyed).
void FormationArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"followers", "leader"});
  for (int kind : {0, 1})
    for (int n : {10, 100, 1000, 10000}) b->Args({n, kind});
}

void BM_FormationComputeSteering(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto kind = static_cast<LeaderKind>(state.range(1));
  FormationScene* s = MakeFormationScene(n, kind);
  if (!Ready(state, s, s ? CheckFormationKernels(*s, 0) : "")) return;
  BaseBehavior* behavior = s->behavior;
  SceneNode* const* followers = s->followers.data();
  const TimeValue t = s->t;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      SteeringRequest request;
      benchmark::DoNotOptimize(
          behavior->ComputeSteering(followers[i], t, 0, 0, kFormationWeight, &request));
      benchmark::DoNotOptimize(request);
    }
  }
  PerAgent(state, n);
}
BENCHMARK(BM_FormationComputeSteering)->Apply(FormationArgs);

void BM_FormationFloor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto kind = static_cast<LeaderKind>(state.range(1));
  FormationScene* s = MakeFormationScene(n, kind);
  if (!Ready(state, s, s ? CheckFormationKernels(*s, 0) : "")) return;
  SceneNode* const* followers = s->followers.data();
  const Matrix3* offsets = s->offsets.data();
  SceneNode* leader = s->leader;
  const TimeValue t = s->t;
  const Motion motion = s->motion;
  const HelperSettings helpers = s->helpers;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      SteeringRequest request;
      benchmark::DoNotOptimize(FloorFormationSteering(followers[i], t, 0, kFormationWeight, leader,
                                                      offsets[i], motion, helpers, &request));
      benchmark::DoNotOptimize(request);
    }
  }
  PerAgent(state, n);
}
BENCHMARK(BM_FormationFloor)->Apply(FormationArgs);

void BM_FormationLimit(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  FormationScene* s = MakeFormationScene(n, LeaderKind::kAgent);
  if (!Ready(state, s, s ? CheckFormationKernels(*s, 0) : "")) return;
  const Motion motion = s->motion;
  for (auto _ : state) {
    LimitFormation(s->arrays, s->leaderFrame, motion, kFormationWeight);
    benchmark::ClobberMemory();
  }
  PerAgent(state, n);
}
BENCHMARK(BM_FormationLimit)->ArgName("followers")->Arg(100)->Arg(10000);

// range(0): leader kind.
void BM_FormationUpdateTracking(benchmark::State& state) {
  const auto kind = static_cast<LeaderKind>(state.range(0));
  FormationScene* s = MakeFormationScene(100, kind);
  if (!Ready(state, s, "")) return;
  BaseBehavior* behavior = s->behavior;
  int frame = 0;
  for (auto _ : state) {
    behavior->UpdateTracking(frame * kFrame);
    if (++frame == 200) frame = 0;
  }
  behavior->ResetTracking(0);
  behavior->UpdateTracking(s->t);
  PerAgent(state, 1);
}
BENCHMARK(BM_FormationUpdateTracking)->ArgName("leader")->Arg(0)->Arg(1);

// One DrawHelpers call draws every follower; the time per follower drawn.
void BM_FormationDrawHelpers(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  FormationScene* s = MakeFormationScene(n, LeaderKind::kAgent);
  if (!Ready(state, s, "")) return;
  BaseBehavior* behavior = s->behavior;
  NullViewport viewport;
  if (behavior->DrawHelpers(s->t, &viewport) != 1 || viewport.polylines != 3LL * n) {
    state.SkipWithError("DrawHelpers did not draw every follower");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(behavior->DrawHelpers(s->t, &viewport));
  benchmark::DoNotOptimize(viewport.sum);
  PerAgent(state, n);
}
BENCHMARK(BM_FormationDrawHelpers)->ArgName("followers")->Arg(100)->Arg(10000);

// ---------------------------------------------------------------- parameter reads

// The stand-in's reads as a behavior makes them: per read, a plain value and
// an entry of a node table, with the table 10 and 10,000 entries long; the
// cost must not grow with the table.
void BM_ParameterRead(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  FormationScene* s = MakeFormationScene(n, LeaderKind::kAgent);
  if (!Ready(state, s, "")) return;
  ParameterBlock* block = s->behavior->ParamBlockAt(0);
  const TimeValue t = s->t;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      Interval valid = FOREVER;
      SceneNode* node = nullptr;
      int on = 0;
      block->ReadValue(2, t, node, valid, i);
      block->ReadValue(14, t, on, valid, 0);
      benchmark::DoNotOptimize(node);
      benchmark::DoNotOptimize(on);
    }
  }
  PerAgent(state, 2 * n);
}
BENCHMARK(BM_ParameterRead)->ArgName("entries")->Arg(10)->Arg(10000);

// ---------------------------------------------------------------- whole steps

// Steps the run; when it has stepped its last frame it starts again, untimed.
void RunSteps(benchmark::State& state, SimScene* scene) {
  if (!Ready(state, scene, "")) return;
  hostsim::Simulation& sim = *scene->sim;
  for (auto _ : state) {
    if (!sim.Step()) {
      state.PauseTiming();
      sim.End();
      sim.Begin();
      state.ResumeTiming();
      sim.Step();
    }
  }
  PerAgent(state, sim.AgentCount());
}

void BM_SimulationStepPursuit(benchmark::State& state) {
  RunSteps(state, MakePursuitSimulation(kPursuers));
}
BENCHMARK(BM_SimulationStepPursuit)->Unit(benchmark::kMicrosecond);

void BM_SimulationStepFormation(benchmark::State& state) {
  RunSteps(state, MakeFormationSimulation(kPursuers));
}
BENCHMARK(BM_SimulationStepFormation)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bench

BENCHMARK_MAIN();

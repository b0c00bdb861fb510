// Per-agent costs of the loaded plug-ins, their reference kernels and whole
// simulation steps. Every benchmark walks all of its agents once per
// iteration, in the order the simulation does, and reports the count in the
// "agents" counter: the time per agent is the CPU time / agents.
// scripts/bench.sh runs them in rounds and prints medians and ratios.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hostsim/sim/simulation.h"
#include "kernels.h"
#include "scenes.h"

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

// ---------------------------------------------------------------- formation

// range(0): followers; range(1): leader kind (0 an agent, 1 keyed).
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

// The step's own arithmetic (the merge of each agent's one request and the integration) over plain
// arrays, on the state and requests of one step of the same scene, checked against the step.
void BM_StepArithmeticLimit(benchmark::State& state) {
  SimScene* s = MakePursuitSimulation(kPursuers);
  if (!Ready(state, s, s ? StepArithmeticCheck(*s) : "")) return;
  for (auto _ : state) {
    LimitStepArithmetic(s->arithmetic);
    benchmark::ClobberMemory();
  }
  PerAgent(state, s->arithmetic.Count());
}

// ---------------------------------------------------------------- interleaved

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// The goals' kernels on the same 10,000 pursuers, alternated pass by pass: each iteration is one
// round of a whole step of the run, then, on its agents as the step left them, the limit kernel,
// the interface floor and the pursuit's ComputeSteering (display 0, and display 1 as the step
// passes it, nothing drawn), and the step's own arithmetic over plain arrays. The counters are
// the medians over the rounds of each pass's CPU time per agent (ns) and of each round's ratios,
// so that a ratio is of passes a few milliseconds apart however the machine's speed drifts.
void BM_PursuitInterleaved(benchmark::State& state) {
  SimScene* s = MakePursuitSimulation(kPursuers);
  if (!Ready(state, s, "")) return;
  hostsim::Simulation& sim = *s->sim;
  std::string check = StepArithmeticCheck(*s);
  RestartAtTheEnd(sim);
  sim.Step();
  TakePursuers(*s);
  const int display = sim.Options().display;
  if (check.empty()) check = CheckPursuitKernels(s->pursuers, 0);
  if (check.empty()) check = CheckPursuitKernels(s->pursuers, display);
  if (!Ready(state, s, check)) return;

  PursuitAgents& p = s->pursuers;
  const int n = static_cast<int>(p.agents.size());
  enum { kStep, kLimit, kFloor, kSteering, kSteeringDisplay, kArithmetic, kPasses };
  std::vector<double> ns[kPasses];
  std::vector<double> floorPerLimit, steeringPerLimit, ownPerArithmetic, stepPerSteering;
  auto steer = [&](int d) {
    for (int i = 0; i < n; ++i) {
      SteeringRequest request;
      benchmark::DoNotOptimize(
          p.behavior->ComputeSteering(p.agents[i], p.t, 0, d, kPursuitWeight, &request));
      benchmark::DoNotOptimize(request);
    }
  };
  for (auto _ : state) {
    state.PauseTiming();
    RestartAtTheEnd(sim);
    state.ResumeTiming();
    double pass[kPasses];
    double from = ThreadSeconds();
    auto lap = [&](int k) {
      const double to = ThreadSeconds();
      pass[k] = (to - from) * 1e9 / n;
      from = to;
    };
    sim.Step();
    lap(kStep);
    TakePursuers(*s);
    from = ThreadSeconds();
    LimitPursuit(p.arrays, p.motion, kPursuitWeight);
    benchmark::ClobberMemory();
    lap(kLimit);
    for (int i = 0; i < n; ++i) {
      SteeringRequest request;
      benchmark::DoNotOptimize(FloorPursuitSteering(p.agents[i], p.t, 0, kPursuitWeight, p.target,
                                                    p.motion, p.helpers, &request));
      benchmark::DoNotOptimize(request);
    }
    lap(kFloor);
    steer(0);
    lap(kSteering);
    steer(display);
    lap(kSteeringDisplay);
    LimitStepArithmetic(s->arithmetic);
    benchmark::ClobberMemory();
    lap(kArithmetic);
    for (int k = 0; k < kPasses; ++k) ns[k].push_back(pass[k]);
    floorPerLimit.push_back(pass[kFloor] / pass[kLimit]);
    steeringPerLimit.push_back(pass[kSteering] / pass[kLimit]);
    ownPerArithmetic.push_back((pass[kStep] - pass[kSteeringDisplay]) / pass[kArithmetic]);
    stepPerSteering.push_back(pass[kStep] / pass[kSteeringDisplay]);
  }
  const char* names[kPasses] = {"step_ns",     "limit_ns",       "floor_ns",
                                "steering_ns", "steering_d1_ns", "arithmetic_ns"};
  for (int k = 0; k < kPasses; ++k) state.counters[names[k]] = Median(ns[k]);
  state.counters["floor_per_limit"] = Median(floorPerLimit);
  state.counters["steering_per_limit"] = Median(steeringPerLimit);
  state.counters["own_per_arithmetic"] = Median(ownPerArithmetic);
  state.counters["step_per_steering"] = Median(stepPerSteering);
  PerAgent(state, n);
}

void BM_SimulationStepFormation(benchmark::State& state) {
  RunSteps(state, MakeFormationSimulation(kPursuers));
}

// Registered scene by scene, so that each scene is built once, and in rounds:
// each round runs every benchmark of the scene once, so that a figure and its
// references are measured side by side however the machine's load drifts. The
// table takes the median over the rounds.
void RegisterAll(int rounds) {
  using benchmark::RegisterBenchmark;
  using Registration = std::function<void()>;
  auto inRounds = [&](const std::vector<Registration>& group) {
    for (int r = 0; r < rounds; ++r)
      for (const Registration& add : group) add();
  };

  std::vector<Registration> pursuit;
  for (int display : {0, 1}) {
    pursuit.push_back([display] {
      RegisterBenchmark("BM_PursuitComputeSteering", BM_PursuitComputeSteering)
          ->ArgName("display")
          ->Arg(display);
    });
    pursuit.push_back([display] {
      RegisterBenchmark("BM_PursuitFloor", BM_PursuitFloor)->ArgName("display")->Arg(display);
    });
  }
  pursuit.push_back([] { RegisterBenchmark("BM_PursuitLimit", BM_PursuitLimit); });
  pursuit.push_back(
      [] { RegisterBenchmark("BM_PursuitUpdateTracking", BM_PursuitUpdateTracking); });
  // The whole step beside the same pursuers' steering and its references.
  pursuit.push_back([] {
    RegisterBenchmark("BM_SimulationStepPursuit", BM_SimulationStepPursuit)
        ->Unit(benchmark::kMicrosecond);
  });
  pursuit.push_back([] { RegisterBenchmark("BM_StepArithmeticLimit", BM_StepArithmeticLimit); });
  // The goals' ratios, alternated pass by pass (200 rounds each).
  pursuit.push_back([] {
    RegisterBenchmark("BM_PursuitInterleaved", BM_PursuitInterleaved)
        ->Iterations(200)
        ->Unit(benchmark::kMicrosecond);
  });
  inRounds(pursuit);

  for (int kind : {0, 1}) {
    for (int n : {10, 100, 1000, 10000}) {
      std::vector<Registration> formation;
      formation.push_back([n, kind] {
        RegisterBenchmark("BM_FormationComputeSteering", BM_FormationComputeSteering)
            ->ArgNames({"followers", "leader"})
            ->Args({n, kind});
      });
      formation.push_back([n, kind] {
        RegisterBenchmark("BM_FormationFloor", BM_FormationFloor)
            ->ArgNames({"followers", "leader"})
            ->Args({n, kind});
      });
      if (n == 100) {
        formation.push_back([kind] {
          RegisterBenchmark("BM_FormationUpdateTracking", BM_FormationUpdateTracking)
              ->ArgName("leader")
              ->Arg(kind);
        });
      }
      if (kind == 0 && (n == 100 || n == 10000)) {
        formation.push_back([n] {
          RegisterBenchmark("BM_FormationLimit", BM_FormationLimit)->ArgName("followers")->Arg(n);
        });
        formation.push_back([n] {
          RegisterBenchmark("BM_FormationDrawHelpers", BM_FormationDrawHelpers)
              ->ArgName("followers")
              ->Arg(n);
        });
      }
      if (kind == 0 && (n == 10 || n == 10000)) {
        formation.push_back([n] {
          RegisterBenchmark("BM_ParameterRead", BM_ParameterRead)->ArgName("entries")->Arg(n);
        });
      }
      inRounds(formation);
    }
  }

  inRounds({[] {
    RegisterBenchmark("BM_SimulationStepFormation", BM_SimulationStepFormation)
        ->Unit(benchmark::kMicrosecond);
  }});
}

}  // namespace
}  // namespace bench

// --rounds=N (default 1) before Google Benchmark's own flags.
int main(int argc, char** argv) {
  int rounds = 1;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  bench::RegisterAll(rounds);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

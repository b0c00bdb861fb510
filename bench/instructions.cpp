// Instruction counts per agent, for callgrind (bench/instructions.py runs it): each measure
// builds its scene, then runs its kernel a fixed number of passes in a function of its own, and
// prints which function to count and by how many units to divide its inclusive cost (agents
// times passes; 0: per call). Run without valgrind it only does the work.
//
//   bench_instructions            lists the measures
//   bench_instructions NAME       runs one
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostsim/output/run_distances.h"
#include "hostsim/sim/simulation.h"
#include "kernels.h"
#include "scenes.h"

namespace bench {
namespace {

constexpr int kAgents = 10000;
constexpr int kPasses = 10;
constexpr int kSteps = 20;
constexpr float kPursuitWeight = 0.5f;

struct Count {
  std::string symbol;  // the counted function, as callgrind names it
  long long units;     // what its inclusive cost is divided by; 0: its calls
};

// Each kernel in a function of its own, so that its cost is that of one call arc.
[[gnu::noinline]] void PursuitSteeringPasses(PursuitScene& s) {
  for (int p = 0; p < kPasses; ++p) {
    for (SceneNode* node : s.agents) {
      SteeringRequest request{};
      s.behavior->ComputeSteering(node, s.t, 0, 0, kPursuitWeight, &request);
      asm volatile("" : : "r"(&request) : "memory");
    }
  }
}

[[gnu::noinline]] void PursuitFloorPasses(PursuitScene& s) {
  for (int p = 0; p < kPasses; ++p) {
    for (SceneNode* node : s.agents) {
      SteeringRequest request{};
      FloorPursuitSteering(node, s.t, 0, kPursuitWeight, s.target, s.motion, s.helpers, &request);
      asm volatile("" : : "r"(&request) : "memory");
    }
  }
}

[[gnu::noinline]] void FormationSteeringPasses(FormationScene& s) {
  for (int p = 0; p < kPasses; ++p) {
    for (SceneNode* node : s.followers) {
      SteeringRequest request{};
      s.behavior->ComputeSteering(node, s.t, 0, 0, 1.0f, &request);
      asm volatile("" : : "r"(&request) : "memory");
    }
  }
}

// Steps a simulation kSteps times, measuring every step's distances as the report does when
// `distances` is given.
[[gnu::noinline]] void Steps(hostsim::Simulation& sim, hostsim::RunDistances* distances) {
  std::vector<float> row(distances ? distances->Series().size() : 0);
  std::vector<Point3> points(row.size());
  for (int k = 0; k < kSteps; ++k) {
    RestartAtTheEnd(sim);
    const int f = sim.Frame();
    sim.Step();
    if (distances) distances->Measure(sim, f, row.data(), points.data());
  }
}

const char* const kStep = "hostsim::Simulation::Step()";
const char* const kMeasure = "hostsim::RunDistances::Measure(";

struct Measure {
  const char* name;
  const char* what;
  std::function<std::vector<Count>()> run;  // empty on failure
};

std::vector<Measure> Measures() {
  const long long agentPasses = static_cast<long long>(kAgents) * kPasses;
  const long long agentSteps = static_cast<long long>(kAgents) * kSteps;
  // The formation's ComputeSteering on its followers, with the leader of `kind`.
  auto formationSteering = [](LeaderKind kind) {
    return [kind]() -> std::vector<Count> {
      FormationScene* s = MakeFormationScene(kAgents, kind);
      if (!s) return {};
      FormationSteeringPasses(*s);
      return {{"FormationBehavior::ComputeSteering(", 0}};
    };
  };
  // Steps of a run of kAgents pursuers or followers, its cost divided by `units` (its agent steps:
  // the formation's run has its leader too); with the ComputeSteering of `steering` per call, or
  // with the report's distances.
  using MakeSimulation = SimScene* (*)(int);
  auto wholeSteps = [](MakeSimulation make, long long units, const char* steering) {
    return [=]() -> std::vector<Count> {
      SimScene* s = make(kAgents);
      if (!s) return {};
      Steps(*s->sim, nullptr);
      return {{kStep, units}, {steering, 0}};
    };
  };
  auto distances = [](MakeSimulation make, long long units) {
    return [=]() -> std::vector<Count> {
      SimScene* s = make(kAgents);
      if (!s) return {};
      hostsim::RunDistances measured(*s->sim);
      Steps(*s->sim, &measured);
      return {{kMeasure, units}};
    };
  };
  return {
      {"pursuit-limit", "the pursuit's limit kernel, per agent",
       [=]() -> std::vector<Count> {
         PursuitScene* s = MakePursuitScene(kAgents);
         if (!s) return {};
         for (int p = 0; p < kPasses; ++p) LimitPursuit(s->arrays, s->motion, kPursuitWeight);
         return {{"bench::LimitPursuit(", agentPasses}};
       }},
      {"pursuit-floor", "the pursuit's interface floor, display 0, per agent",
       [=]() -> std::vector<Count> {
         PursuitScene* s = MakePursuitScene(kAgents);
         if (!s) return {};
         PursuitFloorPasses(*s);
         return {{"bench::FloorPursuitSteering(", 0}};
       }},
      {"pursuit-steering", "the pursuit's ComputeSteering, display 0, per agent",
       [=]() -> std::vector<Count> {
         PursuitScene* s = MakePursuitScene(kAgents);
         if (!s) return {};
         PursuitSteeringPasses(*s);
         return {{"PursuitBehavior::ComputeSteering(", 0}};
       }},
      {"step-arithmetic", "the step's own arithmetic over plain arrays, per agent",
       [=]() -> std::vector<Count> {
         SimScene* s = MakePursuitSimulation(kAgents);
         if (!s) return {};
         const std::string check = CheckStepArithmetic(*s);
         if (!check.empty()) {
           std::fprintf(stderr, "step arithmetic: %s\n", check.c_str());
           return {};
         }
         for (int p = 0; p < kPasses; ++p) LimitStepArithmetic(s->arithmetic);
         return {{"bench::LimitStepArithmetic(", agentPasses}};
       }},
      {"step-pursuit", "a whole step of 10,000 pursuers, per agent; its ComputeSteering per call",
       wholeSteps(MakePursuitSimulation, agentSteps, "PursuitBehavior::ComputeSteering(")},
      {"formation-steering-agent",
       "the formation's ComputeSteering, 10,000 followers, agent leader, per follower",
       formationSteering(LeaderKind::kAgent)},
      {"formation-steering-keyed",
       "the formation's ComputeSteering, 10,000 followers, keyed leader, per follower",
       formationSteering(LeaderKind::kKeyed)},
      {"step-formation",
       "a whole step of a 10,000-follower formation, per agent; a follower's ComputeSteering",
       wholeSteps(MakeFormationSimulation, agentSteps + kSteps,
                  "FormationBehavior::ComputeSteering(")},
      {"distances-pursuit", "the report's distances of 10,000 pursuers, per agent step",
       distances(MakePursuitSimulation, agentSteps)},
      {"distances-formation", "the report's distances of 10,000 followers, per agent step",
       distances(MakeFormationSimulation, agentSteps + kSteps)},
  };
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  const std::vector<bench::Measure> measures = bench::Measures();
  if (argc < 2) {
    for (const bench::Measure& m : measures) std::printf("%-26s %s\n", m.name, m.what);
    return 0;
  }
  for (const bench::Measure& m : measures) {
    if (std::strcmp(m.name, argv[1]) != 0) continue;
    const std::vector<bench::Count> counts = m.run();
    if (counts.empty()) {
      std::fprintf(stderr, "%s: the scene was not built: %s\n", m.name, bench::LoadError().c_str());
      return 1;
    }
    for (const bench::Count& c : counts) std::printf("count %lld %s\n", c.units, c.symbol.c_str());
    return 0;
  }
  std::fprintf(stderr, "no measure named %s\n", argv[1]);
  return 2;
}

// How far each measured agent of a run is from where it should be, frame by
// frame: a formation follower from its place (its recorded offset times the
// leader's transform without scale, read from the formation's block, as the
// report measures it), a pursuer from its target node's position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostsim/sim/known_behaviors.h"
#include "hostsim/sim/simulation.h"

namespace hostsim {

// One measured pair: an agent and one of its behaviors.
struct DistanceSeries {
  using Kind = DistanceKind;
  static constexpr Kind kPlace = DistanceKind::kPlace, kTarget = DistanceKind::kTarget;
  Kind kind = kPlace;  // kPlace: a follower, as in a formation; kTarget: a pursuer
  int agent = 0;       // index of the agent in the run
  int behavior = 0;    // index into the run's behaviors
};

// What a node is to a behavior that follows it: its row's role and the behavior's name, "leader
// of NAME" (a formation) or "target of NAME" (a pursuit); "" for a class that has no row.
std::string RoleOf(const SimBehavior& behavior);
// Adds `role` to a node's list of roles ("leader of a, target of b") unless the list has it or
// it is "".
void AddRole(std::string& roles, const std::string& role);

class RunDistances {
 public:
  // Lists the series: agents in the scene's order, each agent's behaviors measured by place or
  // target in the order of its assignments.
  explicit RunDistances(const Simulation& sim);

  const std::vector<DistanceSeries>& Series() const { return series_; }

  // Measures every series at `frame`, whose state must be known (an observer's AfterStep at that
  // frame). distance[s] is the distance of series s; point[s] the place or the target's position
  // it was measured to. Both are NaN where there is nothing to measure: no leader or target, an
  // agent not (or no longer) among the followers, no recorded offsets, a deleted agent, a
  // pursuer that is its own target.
  void Measure(const Simulation& sim, int frame, float* distance, Point3* point);

 private:
  struct Group {
    int behavior = 0;
    const KnownBehavior* known = nullptr;  // the behavior's row
    std::vector<int> series;               // its series, in order
    // A formation's: each series' offset translation row as the block held it at `changes`, and
    // whether the series has one; read again only when the block's content has changed.
    std::uint64_t changes = 0;
    bool read = false;
    std::vector<Point3> translations;
    std::vector<std::uint8_t> placed;
  };
  std::vector<DistanceSeries> series_;
  std::vector<Group> places_, targets_;  // each behavior in use once, by kind
  std::vector<int> firstEntry_;  // by agent: its first entry in the follower list being read
  std::vector<int> entered_;     // the agents given an entry there, to clear it after
};

}  // namespace hostsim

// Formations and pursuits set up so that some of their agents cannot steer:
// found after a frame's actions, so that a run can say what went wrong and
// what to do about it instead of leaving agents standing still in silence.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "hostsim/sim/simulation.h"

namespace hostsim {

// Looks at every behavior that some agent of `sim` uses, as its block stands at `frame`:
// - a formation with no leader;
// - an agent that uses a formation but is not among its followers;
// - a formation with followers but no recorded place for some of them;
// - a pursuit with no target;
// - a pursuit whose target is the node of one of its own agents;
// - at the run's first frame, agents that stand exactly on their pursuit's target.
// One line each, "FILE: frame F: ...", naming the behavior and the agents and what to do.
std::vector<std::string> FindSetupMistakes(const std::string& file, const Simulation& sim,
                                           int frame);

// The warnings of one run, each said once however often it is found.
class SetupWarnings {
 public:
  // Checks at `frame`; returns the warnings not given before, and keeps them.
  std::vector<std::string> Check(const std::string& file, const Simulation& sim, int frame);
  const std::vector<std::string>& All() const { return all_; }

 private:
  std::set<std::string> seen_;  // without the frame, so that a mistake is told once
  std::vector<std::string> all_;
};

}  // namespace hostsim

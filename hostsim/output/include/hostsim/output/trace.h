// The trace of every call of the step.
#pragma once

#include <ostream>
#include <string>

#include "hostsim/sim/simulation.h"

namespace hostsim {

// One JSON object a line: per step and behavior in use, its tracking record
// after UpdateTracking and the followed node's transform; per ComputeSteering
// call, its arguments, what the agent answered and the fields of the request
// that the result marks as written. Floats read back to the same value.
class TraceWriter : public SimObserver {
 public:
  explicit TraceWriter(std::ostream& out) : out_(out) {}
  void AfterTracking(const Simulation& sim, int frame, int behavior) override;
  bool ObservesSteering() const override { return true; }
  void AfterSteering(const Simulation& sim, const SteeringCall& call) override;

 private:
  std::ostream& out_;
  std::string line_;
};

}  // namespace hostsim

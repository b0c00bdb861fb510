// Taking a finished run's records for Python.
#include "hostsim/python/run_records.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "hostsim/output/run_distances.h"

namespace hostsim::python {

// True only for the exact sequence 0, 1, 2 and so on with no agent left over; {0, 2, 1} fails.
// NodePoints relies on this to hand out the agents' arrays unchanged.
bool RunRecords::NodesAreAgents() const {
  if (nodeAgent.size() != agentNames.size()) return false;
  for (std::size_t k = 0; k < nodeAgent.size(); ++k)
    if (nodeAgent[k] != static_cast<int>(k)) return false;
  return true;
}

void TakeRecords(Simulation& sim, const ReportCollector& measured, RunRecords& into,
                 std::string& error) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  into.firstFrame = sim.StartFrame();
  // The last frame is inclusive: start 10 with 5 steps gives 14. With no steps it is 9, and
  // FrameCount is 0.
  into.lastFrame = sim.StartFrame() + sim.StepsDone() - 1;
  const int frames = into.FrameCount();
  const int agents = sim.AgentCount();
  for (int i = 0; i < agents; ++i) into.agentNames.push_back(sim.AgentName(i));
  const std::vector<NodeTrack>& tracks = sim.Tracks();
  // One entry for each node, so that the node's index works directly; entries of agents stay
  // empty.
  into.nodePositions.resize(tracks.size());
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    const NodeTrack& track = tracks[k];
    into.nodeNames.push_back(track.name);
    into.nodeAgent.push_back(track.agent);
    into.nodeLastFrame.push_back(track.lastFrame);
    if (track.agent < 0) into.nodePositions[k] = track.positions;
  }
  sim.TakeRecords(into.positions, into.velocities);
  // The simulation records its steps' frames; a shorter run keeps only those.
  const std::size_t slots = static_cast<std::size_t>(frames) * static_cast<std::size_t>(agents);
  if (into.positions.size() > slots) {
    // Frames are the outer order, so cutting the tail drops whole frames and leaves earlier slots
    // in place.
    into.positions.resize(slots);
    into.velocities.resize(slots);
  }
  // An agent taken out of the run has no rows after its last; its record stays where it left.
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    const int agent = into.nodeAgent[k];
    if (agent < 0) continue;
    // A node without rows may end before firstFrame. With firstFrame 10 and a last row of 7 the
    // loop starts at 10, not 8, which keeps the slot from going negative.
    for (int f = std::max(into.nodeLastFrame[k] + 1, into.firstFrame); f <= into.lastFrame; ++f) {
      const std::size_t slot = static_cast<std::size_t>(f - into.firstFrame) * agents + agent;
      into.positions[slot] = Point3(kNaN, kNaN, kNaN);
      into.velocities[slot] = Point3(kNaN, kNaN, kNaN);
    }
  }

  const std::vector<DistanceSeries>& series = measured.Series();
  // Names are added in the order of the series, which must match the order of the distances within
  // a frame.
  for (const DistanceSeries& s : series) {
    into.pairAgent.push_back(sim.AgentName(s.agent));
    into.pairBehavior.push_back(sim.Behaviors()[s.behavior].name);
    into.pairKind.push_back(s.kind == DistanceSeries::kPlace ? "place" : "target");
  }
  // Only frames both run and measured are kept; without an overlap `distances` stays empty.
  into.distanceFirst = std::max(into.firstFrame, measured.FirstMeasured());
  into.distanceLast = std::min(into.lastFrame, measured.LastMeasured());
  if (into.distanceLast >= into.distanceFirst && !series.empty()) {
    const std::size_t count =
        static_cast<std::size_t>(into.distanceLast - into.distanceFirst + 1) * series.size();
    into.distances.resize(count);
    // One read covers all the frames: 10 to 14 with 3 series is 15 floats. On failure the
    // collector's message goes to the caller, which fails the run with it.
    if (!measured.ReadDistances(into.distanceFirst, 0, static_cast<int>(count),
                                into.distances.data()))
      error = measured.Error();
    // The table leaves a distance that overflowed empty, as it does one not measured.
    for (float& d : into.distances)
      if (!std::isfinite(d)) d = std::numeric_limits<float>::quiet_NaN();
  }
}

}  // namespace hostsim::python

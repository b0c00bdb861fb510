// What a finished run leaves for Python: the records of every frame as the
// CSVs give them, taken from the simulation rather than copied, and the
// report. Made on the host thread, read on Python's threads once it is done.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "geom.h"
#include "hostsim/output/report.h"
#include "hostsim/sim/simulation.h"

namespace hostsim::python {

struct RunRecords {
  int firstFrame = 0, lastFrame = -1;  // the frames on record, as in NAME.csv
  int FrameCount() const { return lastFrame - firstFrame + 1; }

  // The nodes in the order of NAME.csv's rows within a frame.
  std::vector<std::string> nodeNames;
  std::vector<int> nodeAgent;      // its agent's index, or -1 for a node the run does not move
  std::vector<int> nodeLastFrame;  // its last row; before firstFrame when it has none
  std::vector<std::vector<Point3>> nodePositions;  // nodes the run does not move, frame by frame

  std::vector<std::string> agentNames;
  // Every agent's position and velocity at every frame, frame after frame, agent after agent;
  // NaN past the last row of an agent taken out of the run.
  std::vector<Point3> positions, velocities;
  int AgentCount() const { return static_cast<int>(agentNames.size()); }
  // True when the nodes are the agents in order: the agents' records then serve the nodes too.
  bool NodesAreAgents() const;

  // The measured pairs (NAME.distances.csv's agent, behavior and kind) and their distances over
  // frames distanceFirst..distanceLast, pair after pair within a frame; NaN where the CSV's
  // field is empty.
  std::vector<std::string> pairAgent, pairBehavior, pairKind;
  int distanceFirst = 0, distanceLast = -1;
  std::vector<float> distances;

  RunReport report;
  std::string reportJson;  // NAME.report.json's text, made when first asked for
  std::vector<std::string> warnings, notes, messages;
  std::string trace;                 // the trace, when asked for and no file was written
  std::vector<std::string> written;  // files written
  std::vector<std::pair<std::string, double>> timings;
};

// Takes what a finished run recorded (RunOptions::finished).
void TakeRecords(Simulation& sim, const ReportCollector& measured, RunRecords& into,
                 std::string& error);

}  // namespace hostsim::python

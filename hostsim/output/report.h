// The run's report: how well the followers kept their places, how the
// pursuers closed in, how fast the run went.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "hostsim/sim/simulation.h"

namespace hostsim {

// Frames at the start of a run that the followers' figures leave out: they are settling in.
constexpr int kSettleFrames = 30;

struct FollowerReport {
  std::string behavior, agent, leader;
  int samples = 0;            // frames with a place, after the settling frames
  double meanDistance = 0.0;  // to its place
  double maxDistance = 0.0;
};

struct PursuerReport {
  std::string behavior, agent, target;
  int firstWithin = -1;   // first frame within 1 unit of its target; -1 when never
  double closest = -1.0;  // closest approach; -1 when it never had a target
  int closestFrame = -1;
};

struct RunReport {
  std::string scene;
  int startFrame = 0, endFrame = 0;
  int agents = 0;
  std::vector<FollowerReport> followers;
  std::vector<PursuerReport> pursuers;
  int frames = 0;  // steps done
  std::int64_t agentSteps = 0;
  double seconds = 0.0;  // time spent stepping
  int rejectedRequests = 0;
};

// Measures, frame by frame, each formation follower's distance to its place
// (its recorded offset times the leader's transform without scale, from the
// formation's block) and each pursuer's distance to its target.
class ReportCollector : public SimObserver {
 public:
  void AfterStep(const Simulation& sim, int frame) override;
  // The report so far, with the run's figures.
  RunReport Report(const Simulation& sim, const std::string& scene) const;

 private:
  struct Follower {
    int behavior, agent;
    std::string leader;
    int samples = 0;
    double sum = 0.0, max = 0.0;
    SceneNode* leaderNode = nullptr;
  };
  struct Target {
    int behavior;
    SceneNode* node;  // this frame's
    Point3 position;
  };
  struct Pursuer {
    int behavior = 0, agent = 0;
    int target = 0;  // into targets_
    SceneNode* targetNode = nullptr;
    std::string targetName;
    int firstWithin = -1;
    double closest = -1.0;
    int closestFrame = -1;
  };
  void Setup(const Simulation& sim);

  bool ready_ = false;
  std::vector<Follower> followers_;
  std::vector<Pursuer> pursuers_;
  std::vector<Target> targets_;
  std::vector<int> firstEntry_;  // by agent: its first entry in the follower list being read
};

// Text for the terminal, and report.json.
std::string ReportText(const RunReport& report);
std::string ReportJson(const RunReport& report);

}  // namespace hostsim

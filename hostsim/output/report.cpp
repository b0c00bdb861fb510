// The run's report: how well the followers kept their places, how the
// pursuers closed in, how fast the run went; as text and as JSON.
#include "hostsim/output/report.h"

#include "hostsim/output/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "host/paramblock.h"

namespace hostsim {

namespace {

// The formation block's follower list and the first of its four offset-row tables.
constexpr ParamID kFollowers = 2;
constexpr ParamID kOffsetRows = 4;

ParameterBlock* BlockOf(const Simulation& sim, int behavior) {
  BaseBehavior* b = sim.Behaviors()[behavior].behavior;
  return b ? b->ParamBlockAt(0) : nullptr;
}

std::string NameOf(SceneNode* node) { return node ? node->NameOfNode() : ""; }

std::string Fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

std::string Rate(double count, double seconds) {
  if (seconds <= 0.0) return "-";
  const double r = count / seconds;
  char buf[64];
  if (r >= 1e6)
    std::snprintf(buf, sizeof buf, "%.2f million", r / 1e6);
  else
    std::snprintf(buf, sizeof buf, "%.0f", r);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------- report

void ReportCollector::Setup(const Simulation& sim) {
  ready_ = true;
  for (int i = 0; i < sim.AgentCount(); ++i) {
    for (const SimAssignment& a : sim.AgentBehaviors(i)) {
      const std::string& cls = sim.Behaviors()[a.behavior].className;
      if (cls == "FormationBehavior")
        followers_.push_back(Follower{a.behavior, i, "", 0, 0.0, 0.0, nullptr});
      if (cls == "PursuitBehavior") {
        size_t k = 0;
        while (k < targets_.size() && targets_[k].behavior != a.behavior) ++k;
        if (k == targets_.size()) targets_.push_back(Target{a.behavior, nullptr, Point3()});
        Pursuer p;
        p.behavior = a.behavior;
        p.agent = i;
        p.target = static_cast<int>(k);
        pursuers_.push_back(p);
      }
    }
  }
  // Grouped by behavior, so that each formation's block is read once a frame.
  std::stable_sort(followers_.begin(), followers_.end(),
                   [](const Follower& a, const Follower& b) { return a.behavior < b.behavior; });
  firstEntry_.assign(sim.AgentCount(), -1);
}

void ReportCollector::AfterStep(const Simulation& sim, int frame) {
  if (!ready_) Setup(sim);
  const TimeValue t = frame * GetTicksPerFrame();

  if (frame >= sim.StartFrame() + kSettleFrames) {
    for (size_t g = 0; g < followers_.size();) {
      const int behavior = followers_[g].behavior;
      size_t end = g;
      while (end < followers_.size() && followers_[end].behavior == behavior) ++end;
      SceneNode* leader = FollowedNode(sim.Behaviors()[behavior], t);
      ParameterBlock* block = BlockOf(sim, behavior);
      const int count = block ? block->TableCount(kFollowers) : 0;
      const int rows = block ? block->TableCount(kOffsetRows) : 0;
      if (leader && count > 0 && rows > 0) {
        // Each agent's first entry in the list, as the formation finds it.
        for (int e = 0; e < count; ++e) {
          SceneNode* node = nullptr;
          Interval valid = FOREVER;
          if (!block->ReadValue(kFollowers, t, node, valid, e) || !node) continue;
          const int agent = sim.AgentIndex(node);
          if (agent >= 0 && firstEntry_[agent] < 0) firstEntry_[agent] = e;
        }
        Matrix3 frameOfLeader = sim.TransformAt(leader, t);
        frameOfLeader.NoScale();
        for (size_t k = g; k < end; ++k) {
          Follower& f = followers_[k];
          if (f.leaderNode != leader) {
            f.leaderNode = leader;
            f.leader = NameOf(leader);
          }
          const int e = firstEntry_[f.agent];
          if (e < 0 || e >= rows || !sim.AgentAlive(f.agent)) continue;
          Point3 row[4];
          for (int r = 0; r < 4; ++r) {
            Interval valid = FOREVER;
            block->ReadValue(static_cast<ParamID>(kOffsetRows + r), 0, row[r], valid, e);
          }
          const Matrix3 place = Matrix3(row[0], row[1], row[2], row[3]) * frameOfLeader;
          const double d = Length(sim.AgentPosition(f.agent, frame) - place.GetTrans());
          ++f.samples;
          f.sum += d;
          f.max = std::max(f.max, d);
        }
        for (int e = 0; e < count; ++e) {
          SceneNode* node = nullptr;
          Interval valid = FOREVER;
          if (!block->ReadValue(kFollowers, t, node, valid, e) || !node) continue;
          const int agent = sim.AgentIndex(node);
          if (agent >= 0) firstEntry_[agent] = -1;
        }
      }
      g = end;
    }
  }

  // Each pursuit's target once a frame, shared by its pursuers.
  for (Target& target : targets_) {
    target.node = FollowedNode(sim.Behaviors()[target.behavior], t);
    if (target.node) target.position = sim.TransformAt(target.node, t).GetTrans();
  }
  for (Pursuer& p : pursuers_) {
    const Target& target = targets_[p.target];
    if (!sim.AgentAlive(p.agent) || !target.node) continue;
    if (p.targetNode != target.node) {
      p.targetNode = target.node;
      p.targetName = NameOf(target.node);
    }
    const double d = Length(sim.AgentPosition(p.agent, frame) - target.position);
    if (p.firstWithin < 0 && d <= 1.0) p.firstWithin = frame;
    if (p.closest < 0.0 || d < p.closest) {
      p.closest = d;
      p.closestFrame = frame;
    }
  }
}

RunReport ReportCollector::Report(const Simulation& sim, const std::string& scene) const {
  RunReport r;
  r.scene = scene;
  r.startFrame = sim.StartFrame();
  r.endFrame = sim.EndFrame();
  r.agents = sim.AgentCount();
  r.frames = sim.StepsDone();
  r.agentSteps = sim.AgentSteps();
  r.seconds = sim.StepSeconds();
  r.rejectedRequests = sim.RejectedRequests();
  std::vector<Follower> followers = followers_;
  // Back in the scene's order of agents, then behaviors.
  std::stable_sort(followers.begin(), followers.end(), [](const Follower& a, const Follower& b) {
    return a.behavior != b.behavior ? a.behavior < b.behavior : a.agent < b.agent;
  });
  for (const Follower& f : followers) {
    FollowerReport fr;
    fr.behavior = sim.Behaviors()[f.behavior].name;
    fr.agent = sim.AgentName(f.agent);
    fr.leader = f.leader;
    fr.samples = f.samples;
    fr.meanDistance = f.samples ? f.sum / f.samples : 0.0;
    fr.maxDistance = f.max;
    r.followers.push_back(fr);
  }
  for (const Pursuer& p : pursuers_) {
    PursuerReport pr;
    pr.behavior = sim.Behaviors()[p.behavior].name;
    pr.agent = sim.AgentName(p.agent);
    // The target's name as it was last seen; the node may be gone by now.
    pr.target = p.targetName;
    pr.firstWithin = p.firstWithin;
    pr.closest = p.closest;
    pr.closestFrame = p.closestFrame;
    r.pursuers.push_back(pr);
  }
  return r;
}

std::string ReportText(const RunReport& r) {
  std::string out = r.scene + ": frames " + std::to_string(r.startFrame) + " to " +
                    std::to_string(r.endFrame) + ", " + std::to_string(r.agents) + " agents\n";
  std::string group;
  for (const FollowerReport& f : r.followers) {
    if (f.behavior != group) {
      group = f.behavior;
      out += "formation \"" + f.behavior + "\" (leader \"" + f.leader +
             "\"): distance to place after the first " + std::to_string(kSettleFrames) +
             " frames\n";
      out += "  follower              mean       max\n";
    }
    char line[160];
    if (f.samples == 0)
      std::snprintf(line, sizeof line, "  %-16s  no place recorded\n", f.agent.c_str());
    else
      std::snprintf(line, sizeof line, "  %-16s %9.3f %9.3f\n", f.agent.c_str(), f.meanDistance,
                    f.maxDistance);
    out += line;
  }
  group.clear();
  for (const PursuerReport& p : r.pursuers) {
    if (p.behavior != group) {
      group = p.behavior;
      out += "pursuit \"" + p.behavior + "\" (target \"" + p.target + "\"): closing in\n";
      out += "  pursuer           within 1 unit      closest approach\n";
    }
    std::string within = p.firstWithin >= 0 ? "frame " + std::to_string(p.firstWithin) : "never";
    std::string closest = p.closest >= 0.0
                              ? Fixed(p.closest, 3) + " at frame " + std::to_string(p.closestFrame)
                              : "no target";
    char line[200];
    std::snprintf(line, sizeof line, "  %-16s  %-17s  %s\n", p.agent.c_str(), within.c_str(),
                  closest.c_str());
    out += line;
  }
  out += std::to_string(r.frames) + " frames in " + Fixed(r.seconds, 3) +
         " s: " + Rate(r.frames, r.seconds) + " frames/s, " +
         Rate(static_cast<double>(r.agentSteps), r.seconds) + " agent steps/s\n";
  if (r.rejectedRequests > 0)
    out += "warning: " + std::to_string(r.rejectedRequests) +
           " steering requests were left out: a field in use was not a finite number\n";
  return out;
}

std::string ReportJson(const RunReport& r) {
  nlohmann::ordered_json j;
  j["scene"] = r.scene;
  j["frames"] = {{"start", r.startFrame}, {"end", r.endFrame}};
  j["agents"] = r.agents;
  j["settleFrames"] = kSettleFrames;
  nlohmann::ordered_json followers = nlohmann::ordered_json::array();
  for (const FollowerReport& f : r.followers) {
    nlohmann::ordered_json e;
    e["behavior"] = f.behavior;
    e["agent"] = f.agent;
    e["leader"] = f.leader;
    e["samples"] = f.samples;
    e["meanDistance"] =
        f.samples ? nlohmann::ordered_json(f.meanDistance) : nlohmann::ordered_json();
    e["maxDistance"] = f.samples ? nlohmann::ordered_json(f.maxDistance) : nlohmann::ordered_json();
    followers.push_back(e);
  }
  j["followers"] = followers;
  nlohmann::ordered_json pursuers = nlohmann::ordered_json::array();
  for (const PursuerReport& p : r.pursuers) {
    nlohmann::ordered_json e;
    e["behavior"] = p.behavior;
    e["agent"] = p.agent;
    e["target"] = p.target;
    e["firstFrameWithin1"] =
        p.firstWithin >= 0 ? nlohmann::ordered_json(p.firstWithin) : nlohmann::ordered_json();
    e["closestApproach"] =
        p.closest >= 0.0 ? nlohmann::ordered_json(p.closest) : nlohmann::ordered_json();
    e["closestFrame"] =
        p.closestFrame >= 0 ? nlohmann::ordered_json(p.closestFrame) : nlohmann::ordered_json();
    pursuers.push_back(e);
  }
  j["pursuers"] = pursuers;
  nlohmann::ordered_json perf;
  perf["frames"] = r.frames;
  perf["agentSteps"] = r.agentSteps;
  perf["seconds"] = r.seconds;
  perf["framesPerSecond"] =
      r.seconds > 0.0 ? nlohmann::ordered_json(r.frames / r.seconds) : nlohmann::ordered_json();
  perf["agentStepsPerSecond"] =
      r.seconds > 0.0 ? nlohmann::ordered_json(static_cast<double>(r.agentSteps) / r.seconds)
                      : nlohmann::ordered_json();
  j["performance"] = perf;
  j["rejectedRequests"] = r.rejectedRequests;
  return j.dump(2) + "\n";
}

}  // namespace hostsim

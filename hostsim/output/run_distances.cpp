// Distances of followers to their places and of pursuers to their targets.
#include "hostsim/output/run_distances.h"

#include <algorithm>
#include <limits>

#include "hostsim/core/paramblock_host.h"
#include "paramblock.h"

namespace hostsim {

namespace {

constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

}  // namespace

std::string RoleOf(const SimBehavior& behavior) {
  const KnownBehavior* known = FindKnownBehavior(behavior.className);
  return known ? std::string(known->role) + " of " + behavior.name : std::string();
}

void AddRole(std::string& roles, const std::string& role) {
  // A whole entry of the list, not a part of a longer one ("target of chase" of "target of
  // chaseB").
  const std::string inner = ", " + role + ", ";
  if (role.empty() || roles == role || roles.starts_with(role + ", ") ||
      roles.ends_with(", " + role) || roles.find(inner) != std::string::npos)
    return;
  roles += (roles.empty() ? "" : ", ") + role;
}

RunDistances::RunDistances(const Simulation& sim) {
  for (int i = 0; i < sim.AgentCount(); ++i) {
    for (const SimAssignment& a : sim.AgentBehaviors(i)) {
      const KnownBehavior* known = FindKnownBehavior(sim.Behaviors()[a.behavior].className);
      if (!known || known->distance == DistanceKind::kNone) continue;
      std::vector<Group>* groups = known->distance == DistanceKind::kPlace ? &places_ : &targets_;
      DistanceSeries s;
      s.agent = i;
      s.behavior = a.behavior;
      s.kind = known->distance;
      auto g = std::find_if(groups->begin(), groups->end(),
                            [&](const Group& x) { return x.behavior == a.behavior; });
      if (g == groups->end()) {
        groups->push_back(Group{a.behavior, known, {}, 0, false, {}, {}});
        g = groups->end() - 1;
      }
      g->series.push_back(static_cast<int>(series_.size()));
      series_.push_back(s);
    }
  }
  firstEntry_.assign(sim.AgentCount(), -1);
  entered_.reserve(sim.AgentCount());
}

void RunDistances::Measure(const Simulation& sim, int frame, float* distance, Point3* point) {
  const TimeValue t = frame * GetTicksPerFrame();
  const Point3 none(kNone, kNone, kNone);
  for (size_t s = 0; s < series_.size(); ++s) {
    distance[s] = kNone;
    point[s] = none;
  }

  // Each follower's place about the node its behavior follows (a formation's leader).
  for (Group& g : places_) {
    const int behavior = g.behavior;
    const KnownBehavior& known = *g.known;
    SceneNode* leader = FollowedNode(sim.Behaviors()[behavior], t);
    BaseBehavior* b = sim.Behaviors()[behavior].behavior;
    ParameterBlock* block = b ? b->ParamBlockAt(0) : nullptr;
    const int count = block ? block->TableCount(known.followersTable) : 0;
    const int rows = block ? block->TableCount(known.offsetRowsTable) : 0;
    if (!leader || count <= 0 || rows <= 0) continue;
    // The place is the offset's translation row times the leader's frame (the translation row of
    // the offset times that frame). Which entry and row each follower has changes only with the
    // block, whose stand-in counts its changes.
    const auto* counted = dynamic_cast<const HostParamBlock*>(block);
    if (!counted || !g.read || counted->ContentChanges() != g.changes) {
      FirstFollowerEntries(sim, known, block, t, firstEntry_, &entered_);
      g.translations.assign(g.series.size(), Point3());
      g.placed.assign(g.series.size(), 0);
      for (size_t k = 0; k < g.series.size(); ++k) {
        const int e = firstEntry_[series_[g.series[k]].agent];
        if (e < 0 || e >= rows) continue;
        Interval valid = FOREVER;
        block->ReadValue(static_cast<ParamID>(known.offsetRowsTable + 3), 0, g.translations[k],
                         valid, e);
        g.placed[k] = 1;
      }
      for (const int agent : entered_) firstEntry_[agent] = -1;
      entered_.clear();
      g.read = counted != nullptr;
      if (counted) g.changes = counted->ContentChanges();
    }
    Matrix3 frameOfLeader = sim.TransformAt(leader, t);
    frameOfLeader.NoScale();
    for (size_t k = 0; k < g.series.size(); ++k) {
      const int s = g.series[k];
      const DistanceSeries& ds = series_[s];
      if (!g.placed[k] || !sim.AgentAlive(ds.agent)) continue;
      const Point3 place = g.translations[k] * frameOfLeader;
      point[s] = place;
      distance[s] = Length(sim.AgentPosition(ds.agent, frame) - place);
    }
  }

  // Each pursuit's target once a frame, shared by its pursuers; the pursuer that is the target
  // itself has nothing to close on.
  for (const Group& g : targets_) {
    SceneNode* target = FollowedNode(sim.Behaviors()[g.behavior], t);
    if (!target) continue;
    const Point3 at = sim.TransformAt(target, t).GetTrans();
    const int self = sim.AgentIndex(target);
    for (const int s : g.series) {
      if (!sim.AgentAlive(series_[s].agent) || series_[s].agent == self) continue;
      point[s] = at;
      distance[s] = Length(sim.AgentPosition(series_[s].agent, frame) - at);
    }
  }
}

}  // namespace hostsim

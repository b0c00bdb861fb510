// Formations and pursuits set up wrong, found from their blocks.
#include "hostsim/sim/setup_warnings.h"

#include <algorithm>

#include "paramblock.h"

namespace hostsim {

namespace {

// A few names, and how many more.
std::string Names(const std::vector<std::string>& names) {
  std::string out;
  const size_t shown = 5;
  for (size_t i = 0; i < names.size() && i < shown; ++i)
    out += std::string(i ? ", " : "") + "\"" + names[i] + "\"";
  if (names.size() > shown) out += " and " + std::to_string(names.size() - shown) + " more";
  return out;
}

// The agents of the run that use behavior `b` and still step.
std::vector<int> UsersOf(const Simulation& sim, int b) {
  std::vector<int> users;
  for (int i = 0; i < sim.AgentCount(); ++i) {
    if (!sim.AgentAlive(i)) continue;
    for (const SimAssignment& a : sim.AgentBehaviors(i)) {
      if (a.behavior == b) {
        users.push_back(i);
        break;
      }
    }
  }
  return users;
}

std::vector<std::string> NamesOf(const Simulation& sim, const std::vector<int>& agents) {
  std::vector<std::string> names;
  for (int i : agents) names.push_back(sim.AgentName(i));
  return names;
}

// Users of a behavior measured to its target that have no target to close on: the target is
// the node of one of them, or, at the run's first frame, stands where some of them stand (the
// direction to it is then no direction at all).
void CheckTarget(const std::string& at, const Simulation& sim, const std::string& name,
                 const std::vector<int>& users, SceneNode* target, int frame,
                 const KnownBehavior& known, std::vector<std::string>& out) {
  const int self = sim.AgentIndex(target);
  const std::string quoted = "\"" + std::string(target->NameOfNode()) + "\"";
  if (self >= 0 && std::find(users.begin(), users.end(), self) != users.end()) {
    out.push_back(at + name + " has its own agent " + quoted + " as its " + known.role + ", so " +
                  quoted + " " + known.hints.ownAgent);
  }
  if (frame != sim.StartFrame()) return;
  const Point3 there = sim.TransformAt(target, frame * GetTicksPerFrame()).GetTrans();
  std::vector<int> onIt;
  for (int i : users)
    if (i != self && Length(sim.AgentPosition(i, frame) - there) == 0.0f) onIt.push_back(i);
  if (!onIt.empty()) {
    out.push_back(at + Names(NamesOf(sim, onIt)) + " stand on " + quoted + ", the " + known.role +
                  " of " + name + ", so they " + known.hints.onFollowed);
  }
}

// A behavior whose agents cannot steer: it follows no node, or, measured by place, some of its
// users are not among its followers or have no recorded place, or, measured to its target, some
// have no target to close on.
void CheckBehavior(const std::string& at, const Simulation& sim, int b, int frame,
                   const KnownBehavior& known, std::vector<std::string>& out) {
  const TimeValue t = frame * GetTicksPerFrame();
  const SimBehavior& behavior = sim.Behaviors()[b];
  const std::string name = std::string(known.name) + " \"" + behavior.name + "\"";
  const std::vector<int> users = UsersOf(sim, b);
  if (users.empty()) return;
  SceneNode* followed = FollowedNode(behavior, t);
  if (!followed) {
    out.push_back(at + name + " has no " + known.role + ", so " + Names(NamesOf(sim, users)) + " " +
                  known.hints.noFollowed);
  } else if (known.distance == DistanceKind::kTarget) {
    CheckTarget(at, sim, name, users, followed, frame, known, out);
  }
  if (known.distance != DistanceKind::kPlace) return;
  ParameterBlock* block = behavior.behavior ? behavior.behavior->ParamBlockAt(0) : nullptr;
  if (!block) return;
  std::vector<int> entry(sim.AgentCount(), -1);
  FirstFollowerEntries(sim, known, block, t, entry);
  const int rows = block->TableCount(known.offsetRowsTable);
  std::vector<int> missing, placeless;
  for (int i : users) {
    if (entry[i] < 0)
      missing.push_back(i);
    else if (entry[i] >= rows)
      placeless.push_back(i);
  }
  if (!missing.empty()) {
    out.push_back(at + Names(NamesOf(sim, missing)) + " use " + name +
                  " but are not among its followers, so they " + known.hints.notListed);
  }
  if (!placeless.empty()) {
    out.push_back(at + name + " has followers but no recorded place for " +
                  Names(NamesOf(sim, placeless)) + ", so they " + known.hints.noPlace);
  }
}

}  // namespace

std::vector<std::string> FindSetupMistakes(const std::string& file, const Simulation& sim,
                                           int frame) {
  std::vector<std::string> out;
  const std::string at = file + ": frame " + std::to_string(frame) + ": ";
  for (int b : sim.BehaviorsInUse()) {
    if (const KnownBehavior* known = FindKnownBehavior(sim.Behaviors()[b].className))
      CheckBehavior(at, sim, b, frame, *known, out);
  }
  return out;
}

std::vector<std::string> SetupWarnings::Check(const std::string& file, const Simulation& sim,
                                              int frame) {
  std::vector<std::string> fresh;
  const std::string at = file + ": frame " + std::to_string(frame) + ": ";
  for (std::string& w : FindSetupMistakes(file, sim, frame)) {
    if (!seen_.insert(w.substr(at.size())).second) continue;
    all_.push_back(w);
    fresh.push_back(std::move(w));
  }
  return fresh;
}

}  // namespace hostsim

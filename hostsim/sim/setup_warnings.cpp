// Formations and pursuits set up wrong, found from their blocks.
#include "hostsim/sim/setup_warnings.h"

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

// A behavior whose agents cannot steer: it follows no node, or, measured by place, some of its
// users are not among its followers or have no recorded place.
void CheckBehavior(const std::string& at, const Simulation& sim, int b, TimeValue t,
                   const KnownBehavior& known, std::vector<std::string>& out) {
  const SimBehavior& behavior = sim.Behaviors()[b];
  const std::string name = std::string(known.name) + " \"" + behavior.name + "\"";
  const std::vector<int> users = UsersOf(sim, b);
  if (users.empty()) return;
  if (!FollowedNode(behavior, t)) {
    out.push_back(at + name + " has no " + known.role + ", so " + Names(NamesOf(sim, users)) + " " +
                  known.hints.noFollowed);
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
  const TimeValue t = frame * GetTicksPerFrame();
  const std::string at = file + ": frame " + std::to_string(frame) + ": ";
  for (int b : sim.BehaviorsInUse()) {
    if (const KnownBehavior* known = FindKnownBehavior(sim.Behaviors()[b].className))
      CheckBehavior(at, sim, b, t, *known, out);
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

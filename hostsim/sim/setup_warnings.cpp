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

void CheckFormation(const std::string& at, const Simulation& sim, int b, TimeValue t,
                    std::vector<std::string>& out) {
  const SimBehavior& behavior = sim.Behaviors()[b];
  const std::string name = "formation \"" + behavior.name + "\"";
  const std::vector<int> users = UsersOf(sim, b);
  if (users.empty()) return;
  if (!FollowedNode(behavior, t)) {
    out.push_back(at + name + " has no leader, so " + Names(NamesOf(sim, users)) +
                  " stand still: open its panel and pick the leader (control 1010)");
  }
  ParameterBlock* block = behavior.behavior ? behavior.behavior->ParamBlockAt(0) : nullptr;
  if (!block) return;
  std::vector<int> entry(sim.AgentCount(), -1);
  FirstFollowerEntries(sim, block, t, entry);
  const int rows = block->TableCount(kFormationOffsetRows);
  std::vector<int> missing, placeless;
  for (int i : users) {
    if (entry[i] < 0)
      missing.push_back(i);
    else if (entry[i] >= rows)
      placeless.push_back(i);
  }
  if (!missing.empty()) {
    out.push_back(at + Names(NamesOf(sim, missing)) + " use " + name +
                  " but are not among its followers, so they stand still: choose all of its "
                  "followers at once with select by name (control 1003; a select by name or a "
                  "follower pick, control 1004, replaces the list), then press Record (1009)");
  }
  if (!placeless.empty()) {
    out.push_back(at + name + " has followers but no recorded place for " +
                  Names(NamesOf(sim, placeless)) +
                  ", so they stand still: press Record (1009) after choosing the followers");
  }
}

void CheckPursuit(const std::string& at, const Simulation& sim, int b, TimeValue t,
                  std::vector<std::string>& out) {
  const SimBehavior& behavior = sim.Behaviors()[b];
  if (FollowedNode(behavior, t)) return;
  const std::vector<int> users = UsersOf(sim, b);
  if (users.empty()) return;
  out.push_back(at + "pursuit \"" + behavior.name + "\" has no target, so " +
                Names(NamesOf(sim, users)) +
                " do not steer: set \"target\" in its params, or pick one on its panel "
                "(control 1004)");
}

}  // namespace

std::vector<std::string> FindSetupMistakes(const std::string& file, const Simulation& sim,
                                           int frame) {
  std::vector<std::string> out;
  const TimeValue t = frame * GetTicksPerFrame();
  const std::string at = file + ": frame " + std::to_string(frame) + ": ";
  for (int b : sim.BehaviorsInUse()) {
    const std::string& cls = sim.Behaviors()[b].className;
    if (cls == "FormationBehavior") CheckFormation(at, sim, b, t, out);
    if (cls == "PursuitBehavior") CheckPursuit(at, sim, b, t, out);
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

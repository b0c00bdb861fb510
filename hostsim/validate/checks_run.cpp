// Checks of the behavior at work: node deletion during a run, steering for
// edge states, deterministic runs, allocation-free steps and the host's thread.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include "hostsim/core/messages.h"
#include "hostsim/core/panel_host.h"
#include "hostsim/core/undo_stack.h"
#include "hostsim/core/vector_math.h"
#include "hostsim/sim/simulation.h"
#include "checks.h"

namespace hostsim::validate {

namespace {

// Hexadecimal notation gives the exact value, so two floats that differ in their last bit give
// different text, which rounded decimals could hide. A float needs far fewer than 32 characters in
// this form.
std::string Hexf(float v) {
  char b[32];
  std::snprintf(b, sizeof b, "%a", static_cast<double>(v));
  return b;
}

std::string Hexp(const Point3& p) { return Hexf(p.x) + " " + Hexf(p.y) + " " + Hexf(p.z); }

std::vector<SimAgentSetup> Setups(const Rig& rig) {
  std::vector<SimAgentSetup> out;
  for (HostNode* n : rig.agents) {
    SimAgentSetup s;
    s.node = n;
    // A node without an agent object keeps the limits that SimAgentSetup starts with.
    if (StandInAgent* a = n->Agent()) {
      s.speedLimit = a->speedLimit;
      s.accelLimit = a->accelLimit;
    }
    // Index 0 points into the list from TheBehavior, which has a single entry; the weight is 1.
    s.behaviors.push_back(SimAssignment{0, 1.0f});
    out.push_back(std::move(s));
  }
  return out;
}

// The fixture's behavior as the one behavior of a run.
std::vector<SimBehavior> TheBehavior(const Fixture& f) {
  // The class name may be null, and building a std::string from null is undefined, so empty text
  // takes its place.
  return {{f.b, "b", f.cd->InternalClassName() ? f.cd->InternalClassName() : ""}};
}

// Records what the block tells its dependents.
class Spy : public ReferenceMaker {
 public:
  struct Heard {
    RefMessage message;
    ParamID param;
  };
  // Kept in the order heard. DeletionProblem empties it just before the deletion, so that earlier
  // messages are not counted as notices of it.
  std::vector<Heard> heard;
  RefResult RefChanged(Interval, ReferenceTarget* target, PartID&, RefMessage message) override {
    auto* block = dynamic_cast<ParameterBlock*>(target);
    // Read while the message is being handled, as a later change to the block could replace it. A
    // target that is not a parameter block is noted with -1.
    heard.push_back({message, block ? block->LastChangedParam() : static_cast<ParamID>(-1)});
    return REF_SUCCEED;
  }
};

// Watches every steering call for values that are not finite.
class FiniteWatch : public SimObserver {
 public:
  // The first problem found. Later calls are still counted but no longer judged.
  std::string problem;
  int calls = 0;
  bool ObservesSteering() const override { return true; }
  void AfterSteering(const Simulation& sim, const SteeringCall& call) override {
    ++calls;
    if (!problem.empty()) return;
    SteerResult r{call.result, call.request};
    // With a result of 0 the request is not judged; the call has already been counted.
    if (call.result == 0) return;
    const std::string p = RequestProblem(r, call.inputs.speedLimit, call.weight);
    if (!p.empty())
      problem = sim.AgentName(call.agent) + " at frame " + std::to_string(call.frame) + ": " + p;
  }
};

}  // namespace

// ---------------------------------------------------------------- references

namespace {

// A node the wired block refers to, and the parameters that hold it.
struct ReferencedNode {
  // Held by name and not by pointer, because the rig it was found in is cleared and each deletion
  // runs in a newly built one, where the node is looked up again.
  std::string node;
  std::vector<ParamID> params;
};

// The nodes that a freshly wired behavior's block refers to; false with the fixture's error set.
bool ReferencedNodes(Fixture& f, std::vector<ReferencedNode>& out) {
  // A trial build, made only to learn what the wired block refers to. Behavior and rig are taken
  // down again at the end, so the deletions start from builds of their own.
  f.Build(3, true);
  if (!f.Create(true)) return false;
  for (const SavedParam& p : f.block->Save()) {
    for (const StoredValue& v : p.values) {
      if ((p.type & ~TYPE_TAB) != TYPE_INODE || !v.node) continue;
      const std::string name = v.node->NameOfNode();
      auto it = std::find_if(out.begin(), out.end(),
                             [&](const ReferencedNode& k) { return k.node == name; });
      if (it == out.end()) {
        out.push_back({name, {}});
        // push_back may move the vector's storage, so the iterator is taken again before it is
        // used.
        it = out.end() - 1;
      }
      // Each parameter is listed once, however many entries hold the node: a node in A and twice
      // in table B gives A and B.
      if (std::find(it->params.begin(), it->params.end(), p.id) == it->params.end())
        it->params.push_back(p.id);
    }
  }
  f.Destroy();
  f.rig.Clear();
  return true;
}

// The parameters of `block` that refer to `node`, each once, in the block's order.
std::vector<ParamID> Referring(HostParamBlock* block, const SceneNode* node) {
  // Only compares the pointer and does not read through it, so it can be asked about a node that
  // has been deleted from the scene.
  std::vector<ParamID> ids;
  for (const SavedParam& p : block->Save())
    for (const StoredValue& v : p.values)
      if ((p.type & ~TYPE_TAB) == TYPE_INODE && v.node == node &&
          std::find(ids.begin(), ids.end(), p.id) == ids.end())
        ids.push_back(p.id);
  return ids;
}

// Right after the deletion: one message 562 per parameter that held the node, and no parameter
// that still refers to it. Which parameter a message names cannot be read here: the behavior,
// told first, may change the block before this listener hears it.
std::string NoticeProblem(const Fixture& f, const ReferencedNode& k, const Spy& spy,
                          const SceneNode* gone) {
  int told = 0;
  for (const Spy::Heard& h : spy.heard) told += h.message == REFMSG_NODETAB_ENTRY_DELETED ? 1 : 0;
  // The count is a lower limit: a node held by two parameters needs two messages, and a third does
  // no harm.
  if (told < static_cast<int>(k.params.size()))
    return ": " + std::to_string(told) + " message(s) " +
           std::to_string(REFMSG_NODETAB_ENTRY_DELETED) + " for the " +
           std::to_string(k.params.size()) + " parameter(s) that held it";
  const std::vector<ParamID> ids = Referring(f.block, gone);
  if (!ids.empty()) return ": " + ParamLabel(f.desc, ids.front()) + " still refers to it";
  return "";
}

// Undo brings the node and every reference to it back; redo takes them away again.
std::string UndoRedoProblem(const Fixture& f, const ReferencedNode& k, const SceneNode* gone,
                            bool undoable) {
  if (!undoable) return ": the deletion made no undo step";
  if (!Undo()) return ": its undo step does not undo";
  // Compares addresses, so a new node with the same name would not do: the block's restored
  // references must lead to this very object.
  if (Scene::Current().Find(k.node) != gone) return ": undo did not bring it back";
  const std::vector<ParamID> ids = Referring(f.block, gone);
  // Goes by the parameters recorded in the trial build, so a reference lost anywhere on the way to
  // the undo is noticed here.
  for (ParamID id : k.params)
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
      return ": after undo " + ParamLabel(f.desc, id) + " does not refer to it";
  if (!Redo() || Scene::Current().Find(k.node)) return ": redo did not delete it again";
  const std::vector<ParamID> still = Referring(f.block, gone);
  if (!still.empty())
    return ": after redo " + ParamLabel(f.desc, still.front()) + " still refers to it";
  return "";
}

// Deletes `k.node` a third into a run of the fixture's behavior, with its panel open so that the
// panel's labels are redrawn while the node goes, and runs on; what went wrong, or empty.
std::string DeletionProblem(Fixture& f, const ReferencedNode& k, int frames) {
  // Starts from an empty undo list, so that the step undone later belongs to this deletion.
  ClearUndo();
  Spy spy;
  // The spy is a local object, so it must be taken off the block again before this function
  // returns.
  f.block->AddDependent(&spy);
  const bool panel = OpenBehaviorPanel(f.b) != nullptr;
  HostNode* victim = Scene::Current().Find(k.node);
  // Kept as an address to compare with after the deletion, when the node must no longer be used.
  const SceneNode* gone = victim;
  std::string problem;
  {
    // Both helper frames come after the deletion, so drawing is exercised without the node: with
    // 60 frames the node goes at frame 20 and helpers are drawn at 21 and 30.
    Simulation sim(TheBehavior(f), Setups(f.rig),
                   SimOptions{0, frames, 1, {frames / 2, frames / 3 + 1}});
    FiniteWatch watch;
    sim.AddObserver(&watch);
    sim.Begin();
    while (sim.Frame() < frames / 3 && sim.Step()) {
    }
    const int stepsBefore = UndoCount();
    // Drops what the block reported while the panel opened and the first frames ran.
    spy.heard.clear();
    // The simulation lets go of the node while it still exists; the deletion comes after, so no
    // later step works with it.
    sim.ForgetNode(victim);
    Scene::Current().DeleteNode(victim);
    const bool undoable = UndoCount() > stepsBefore;
    // Judged at once, before another step could change the block and hide a reference that was
    // left behind.
    problem = NoticeProblem(f, k, spy, gone);
    // The rest of the run is made only if the notices were right. Undo waits until the run has
    // ended, so the steps after the deletion do not see the node come back.
    while (problem.empty() && sim.Step()) {
    }
    sim.End();
    if (problem.empty() && !watch.problem.empty()) problem = " during the run: " + watch.problem;
    if (problem.empty() && sim.RejectedRequests() > 0)
      problem = ": the simulation left out " + std::to_string(sim.RejectedRequests()) +
                " requests that were not finite";
    if (problem.empty()) problem = UndoRedoProblem(f, k, gone, undoable);
  }
  // Nothing above returns early once the spy is attached; problems are carried in `problem`, so
  // this cleanup runs on every outcome.
  if (panel) CloseBehaviorPanel(f.b);
  f.block->RemoveDependent(&spy);
  ClearUndo();
  // The pieces begin with ":" or " during the run", so the result reads like: deleting "x": undo
  // did not bring it back.
  return problem.empty() ? problem : "deleting \"" + k.node + "\"" + problem;
}

}  // namespace

// Opens the fixture without a behavior, collects the referenced nodes in a trial build, then
// builds a new scene for each of them. One deletion therefore cannot influence the next.
Outcome CheckReferences(const CheckContext& c) {
  Fixture f(c);
  if (!f.Open({})) return Fail(f.error);
  std::vector<ReferencedNode> nodes;
  if (!ReferencedNodes(f, nodes)) return Fail(f.error);
  if (nodes.empty()) return Pass("the block refers to no nodes");
  // At least 12 frames, so that even a scaled-down run has frames on both sides of the deletion:
  // it falls at frame 4, and helpers are drawn at 5 and 6.
  const int frames = std::max(12, c.Scaled(60));
  for (const ReferencedNode& k : nodes) {
    f.Build(3, true);
    if (!f.Create(true)) return Fail(f.error);
    const std::string problem = DeletionProblem(f, k, frames);
    // The behavior goes before the rig, because its block refers to the rig's nodes. Both go
    // before the problem is returned.
    f.Destroy();
    f.rig.Clear();
    if (!problem.empty()) return Fail(problem);
  }
  const std::string summary = std::to_string(nodes.size()) +
                              " referenced node(s) deleted during a run: references cleared, "
                              "message 562 sent, outputs finite";
  return Pass(summary + "; undo brought each back with its references, redo deleted it again");
}

// ---------------------------------------------------------------- agents

namespace {

// The agents check across its phases: the behavior and the rig, two nodes of its own to follow
// (one very far from the origin, one very near it), the steering calls made and the first
// problem, after which no more steering is asked for.
class AgentProbe {
 public:
  // Keeps a reference to the fixture, which must outlive the probe, and adds two nodes to the
  // current scene.
  explicit AgentProbe(Fixture& f);
  // Edge states, each at a few weights; how many states.
  int EdgeStates();
  // `n` random states, some on the goal they asked for.
  void RandomStates(int n);
  // The times of real scenes start before frame 0 and run for thousands of frames: a sparse
  // sweep of the whole time line; how many times.
  int TimeLineSweep();
  // A long run of the behavior from a random start; what the run was.
  std::string LongRun(int frames);

  // Counts calls really made: Try adds nothing once a problem has been found.
  int calls = 0;
  std::string problem;

 private:
  // Points the block's node parameters (the followed node) at `node`.
  void Follow(SceneNode* node);
  // Steers `agent` in state `s`; notes what is wrong with the request or the drawing.
  SteerResult Try(const std::string& what, HostNode* agent, AgentState s, TimeValue t,
                  float weight);
  void Track(TimeValue t);
  // An agent somewhere around the mover at `t`.
  void Around(TimeValue t, const std::string& what);

  Fixture& f_;
  HostNode* far_;
  HostNode* near_;
};

AgentProbe::AgentProbe(Fixture& f)
    : f_(f), far_(Scene::Current().CreateNode("far")), near_(Scene::Current().CreateNode("near")) {
  // At this size squares underflow to zero in a float, so a length computed from them can come out
  // as 0 although the two points differ.
  near_->SetTransform(TransMatrix(Point3(1e-30f, -1e-30f, 0)));
}

void AgentProbe::Follow(SceneNode* node) {
  for (int i = 0; i < f_.desc->Count(); ++i) {
    const ParamDef& d = *f_.desc->ParamAt(i);
    // Every plain node parameter gets the same node; tables of nodes are left as they are.
    if (d.type == TYPE_INODE) f_.block->WriteValue(d.id, 0, node, 0);
  }
}

SteerResult AgentProbe::Try(const std::string& what, HostNode* agent, AgentState s, TimeValue t,
                            float weight) {
  // After the first problem an empty result comes back without a call, so callers also test
  // `problem` before they use the result.
  if (!problem.empty()) return SteerResult{};
  // `s` is a copy, so the speed can be derived here and callers need to set only the velocity.
  s.speed = Length(s.velocity);
  const SteerResult r = Steer(f_.b, agent, s, t, weight);
  ++calls;
  std::string p = RequestProblem(r, s.speedLimit, weight);
  // An object of another class gives null, and then only the request is judged, not the drawing.
  auto* object = dynamic_cast<CheckedAgentObject*>(agent->ObjectOfNode());
  if (p.empty() && object) {
    const CheckedAgent& a = object->agent;
    for (int k = 0; k < a.drawCount; ++k)
      if (!Finite(a.draws[k].a) || !Finite(a.draws[k].b) || !std::isfinite(a.draws[k].radius))
        p = "drew a helper at " + Str(a.draws[k].a) + " that is not finite";
  }
  if (!p.empty())
    problem = what + " (position " + Str(s.position) + ", velocity " + Str(s.velocity) +
              ", speed limit " + Str(s.speedLimit) + ", accel limit " + Str(s.accelLimit) +
              ", weight " + Str(weight) + "): " + p;
  return r;
}

// Updates the frame before `t` first, so that a behavior which works out motion from one call to
// the next sees a step of one frame even after a jump in time.
void AgentProbe::Track(TimeValue t) {
  PluginCall call("UpdateTracking");
  f_.b->UpdateTracking(t - GetTicksPerFrame());
  f_.b->UpdateTracking(t);
}

int AgentProbe::EdgeStates() {
  HostNode* agent = f_.rig.agents[0];
  // Weight 0 leaves no room for any force, and 3 goes beyond full weight. The allowed force grows
  // with the weight: a speed limit of 1 at weight 0.5 allows 0.5.
  const float weights[] = {1.0f, 0.5f, 0.0f, 3.0f};
  struct Edge {
    const char* name;
    SceneNode* followed;
    Point3 position, velocity;
    float speedLimit, accelLimit;
    bool onFollowed;  // the agent stands where the followed node is
  };
  HostNode* const mover = f_.rig.mover;
  // Neighbouring floats near 1e15 are about 67 million apart, so a velocity of 0.5 added to such a
  // position changes nothing, while the offset of 1e12 used below still counts.
  const Point3 huge(1e15f, -1e15f, 1e14f);
  const std::vector<Edge> edges = {
      {"at rest", mover, Point3(3, 4, 0), Point3(), 1.0f, 0.1f, false},
      {"on the target", mover, Point3(), Point3(0.3f, 0, 0), 1.0f, 0.1f, true},
      {"on the target at rest", mover, Point3(), Point3(), 1.0f, 0.1f, true},
      {"huge coordinates", far_, huge + Point3(1e12f, 0, 0), Point3(0.5f, 0.5f, 0), 1.0f, 0.1f,
       false},
      {"huge coordinates on the target", far_, huge, Point3(), 1.0f, 0.1f, true},
      {"tiny coordinates", near_, Point3(2e-30f, 1e-30f, 0), Point3(1e-31f, 0, 0), 1.0f, 0.1f,
       false},
      {"the target at the agent's own place", agent, Point3(5, 5, 0), Point3(0.2f, 0, 0), 1.0f,
       0.1f, true},
      {"speed limit near zero", mover, Point3(10, -3, 0), Point3(1e-7f, 0, 0), 1e-6f, 0.0f, false},
      {"speed limit near zero, at rest", mover, Point3(-10, 3, 0), Point3(), 1e-6f, 1e-6f, false},
      {"no acceleration", mover, Point3(8, 8, 0), Point3(0.5f, 0, 0), 1.0f, 0.0f, false},
  };
  far_->SetTransform(TransMatrix(huge));
  for (const Edge& e : edges) {
    Follow(e.followed);
    for (int frame : {0, 7, 33}) {
      const TimeValue t = frame * GetTicksPerFrame();
      Track(t);
      AgentState s;
      // For the "on the target" states the position in the table is ignored. The followed node is
      // asked for its place at `t`, since it may move with time.
      s.position =
          e.onFollowed && e.followed ? e.followed->NodeWorldTransform(t).GetTrans() : e.position;
      s.velocity = e.velocity;
      s.speedLimit = e.speedLimit;
      s.accelLimit = e.accelLimit;
      for (float w : weights) {
        const SteerResult r = Try(e.name, agent, s, t, w);
        // And on the goal it asked for.
        if (problem.empty() && (r.bits & STEER_GOAL) && Finite(r.request.goal)) {
          // A copy, so that the next weight starts again from the edge state and not from the
          // goal.
          AgentState g = s;
          g.position = r.request.goal;
          Try(std::string(e.name) + ", then on its goal", agent, g, t, w);
          // On the goal and at rest both the distance and the velocity are zero, so neither gives
          // a direction to normalise.
          g.velocity = Point3();
          Try(std::string(e.name) + ", then on its goal at rest", agent, g, t, w);
        }
      }
      // The number returned does not show how far the loop came; CheckAgents looks at `problem`
      // before using it.
      if (!problem.empty()) return static_cast<int>(edges.size());
    }
  }
  // Goes back to the mover, around which the later phases place their agents.
  Follow(mover);
  return static_cast<int>(edges.size());
}

void AgentProbe::RandomStates(int n) {
  Rng& rng = f_.rng;
  for (int i = 0; i < n && problem.empty(); ++i) {
    const TimeValue t = rng.Below(120) * GetTicksPerFrame();
    // Tracking is updated for one state in ten, the first included. The states between are steered
    // at a random time that is usually not the one last tracked.
    if (i % 10 == 0) Track(t);
    AgentState s;
    // One state in ten lies up to a million units out and the rest within 50; a tenth of the speed
    // limits are tiny, and a tenth of the acceleration limits and weights are exactly 0.
    const float scale = rng.Chance(0.1) ? 1e6f : 50.0f;
    s.position = Point3(rng.Uniform(-scale, scale), rng.Uniform(-scale, scale), rng.Uniform(-5, 5));
    s.speedLimit = rng.Chance(0.1) ? rng.Uniform(1e-6f, 1e-3f) : rng.Uniform(0.01f, 10.0f);
    const Point3 dir =
        FNormalize(Point3(rng.Uniform(-1, 1), rng.Uniform(-1, 1), rng.Uniform(-0.2f, 0.2f)));
    // The factor stops at 0.999, so the agent starts just under its speed limit even after
    // rounding.
    s.velocity = dir * (s.speedLimit * rng.Uniform(0.0f, 0.999f));
    s.accelLimit = rng.Chance(0.1) ? 0.0f : rng.Uniform(0.0f, 1.0f);
    const float w = rng.Chance(0.1) ? 0.0f : rng.Uniform(0.0f, 4.0f);
    // Alternates between the first two agents, so the rig must have at least two.
    HostNode* agent = f_.rig.agents[static_cast<size_t>(i % 2)];
    const SteerResult r = Try("random state " + std::to_string(i), agent, s, t, w);
    if (problem.empty() && (r.bits & STEER_GOAL) && Finite(r.request.goal) && rng.Chance(0.2)) {
      s.position = r.request.goal;
      Try("random state " + std::to_string(i) + ", then on its goal", agent, s, t, w);
    }
  }
}

void AgentProbe::Around(TimeValue t, const std::string& what) {
  Rng& rng = f_.rng;
  AgentState s;
  // Taken at `t`, so the agent stays within 40 units of the mover on each horizontal axis however
  // far the mover has gone.
  const Point3 at = f_.rig.mover->NodeWorldTransform(t).GetTrans();
  s.position = at + Point3(rng.Uniform(-40, 40), rng.Uniform(-40, 40), rng.Uniform(-2, 2));
  s.speedLimit = rng.Uniform(0.05f, 5.0f);
  const Point3 dir = FNormalize(Point3(rng.Uniform(-1, 1), rng.Uniform(-1, 1), 0.0f));
  s.velocity = dir * (s.speedLimit * rng.Uniform(0.0f, 0.999f));
  s.accelLimit = rng.Uniform(0.0f, 1.0f);
  // The division cuts toward zero, so tick -1 is reported as frame 0; the message gives the tick
  // as well for that reason.
  const int frame = static_cast<int>(t / GetTicksPerFrame());
  Try(what + " at tick " + std::to_string(t) + " (frame " + std::to_string(frame) + ")",
      f_.rig.agents[static_cast<size_t>(rng.Below(2))], s, t, rng.Uniform(0.0f, 2.0f));
}

int AgentProbe::TimeLineSweep() {
  Rng& rng = f_.rng;
  // The first time leaves one frame of room, because Track also updates the frame before it, which
  // here is exactly TIME_NegInfinity.
  std::vector<TimeValue> sweep = {TIME_NegInfinity + GetTicksPerFrame(), TIME_PosInfinity, -1, 1};
  // Doubling from 1 to 2^23 gives 24 distances. Each adds three times, which with the four above
  // and the five below makes 81.
  for (int frames = 1; frames <= (1 << 23); frames *= 2) {
    sweep.push_back(frames * GetTicksPerFrame());
    sweep.push_back(-frames * GetTicksPerFrame());
    // Adds between 1 tick and one less than a frame, so this time falls strictly between two
    // frames.
    sweep.push_back(frames * GetTicksPerFrame() + 1 + rng.Below(GetTicksPerFrame() - 1));
  }
  for (int frame : {199, 200, 201, 1000, 9999}) sweep.push_back(frame * GetTicksPerFrame());
  for (TimeValue t : sweep) {
    Track(t);
    for (int k = 0; k < 3; ++k) Around(t, "the time-line sweep");
  }
  return static_cast<int>(sweep.size());
}

std::string AgentProbe::LongRun(int frames) {
  // The start lies in -10000 to 10000, so a run can begin before frame 0 and cross it.
  const int start = f_.rng.Below(20001) - 10000;
  const std::string run =
      "a run of " + std::to_string(frames) + " frames from frame " + std::to_string(start);
  for (int frame = start; frame < start + frames && problem.empty(); ++frame) {
    const TimeValue t = frame * GetTicksPerFrame();
    {
      PluginCall call("UpdateTracking");
      // Frames follow one another here, so a single update per frame is enough, where Track needs
      // two after a jump.
      f_.b->UpdateTracking(t);
    }
    for (int k = 0; k < 2; ++k) Around(t, run);
  }
  return run;
}

}  // namespace

// The phases share one fixture and its random values, and the first problem ends the check. Two
// agents are the fewest that will do, since the random phases pick between the first two, and the
// wiring gives the behavior a node to follow.
Outcome CheckAgents(const CheckContext& c) {
  Fixture f(c);
  if (!f.Open({.agents = 2, .behavior = true, .wire = true})) return Fail(f.error);
  AgentProbe probe(f);
  const int edges = probe.EdgeStates();
  if (!probe.problem.empty()) return Fail(probe.problem);
  probe.RandomStates(c.Scaled(2000));
  if (!probe.problem.empty()) return Fail(probe.problem);
  const int times = probe.TimeLineSweep();
  if (!probe.problem.empty()) return Fail(probe.problem);
  const std::string run = probe.LongRun(c.Scaled(2500));
  if (!probe.problem.empty()) return Fail(probe.problem);
  return Pass(std::to_string(probe.calls) + " steering calls, " + std::to_string(edges) +
              " edge states, " + std::to_string(times) + " times across the time line and " + run +
              ": finite, force within speed limit x weight");
}

// ---------------------------------------------------------------- determinism

namespace {

// Runs the scene of this seed through the simulation and writes down everything it saw.
class TraceObserver : public SimObserver {
 public:
  std::string trace;
  bool ObservesSteering() const override { return true; }
  // Lines are added in the order of the calls, so two runs that compute the same values in a
  // different order also differ. Numbers go through Hexf, which makes equal text mean equal
  // values.
  void AfterSteering(const Simulation&, const SteeringCall& call) override {
    trace += "steer " + std::to_string(call.frame) + " " + std::to_string(call.agent) + " " +
             std::to_string(call.result) + " in " + Hexp(call.inputs.position) + " " +
             Hexp(call.inputs.velocity) + " out " + Hexp(call.request.force) + " " +
             Hexp(call.request.goal) + " " + Hexf(call.request.speed) + " " +
             Hexf(call.request.goalSpeed) + "\n";
  }
  void AfterTracking(const Simulation& sim, int frame, int behavior) override {
    const TrackingSnapshot s =
        ReadTracking(sim.Behaviors()[static_cast<size_t>(behavior)].behavior);
    trace += "track " + std::to_string(frame) + " " + Hexp(s.trackPos) + " " + Hexp(s.trackDir) +
             " " + Hexf(s.trackSpeed) + "\n";
  }
  void AfterStep(const Simulation& sim, int frame) override {
    for (int i = 0; i < sim.AgentCount(); ++i)
      trace += "agent " + std::to_string(frame) + " " + std::to_string(i) + " " +
               Hexp(sim.AgentPosition(i, frame)) + "\n";
  }
};

// With the fixture's module loaded; false with the fixture's error set.
bool Trace(Fixture& f, std::string& out) {
  // Builds the scene anew on every call. CheckDeterminism compares two calls on one fixture, so
  // anything that feeds the scene has to start from the same state each time.
  f.Build(5, true);
  if (!f.Create(true)) return false;
  std::vector<int> helperFrames;
  const int frames = std::max(20, f.context.Scaled(120));
  // Every tenth frame from 0 to the last: a run of 120 frames gives 13 helper frames.
  for (int frame = 0; frame <= frames; frame += 10) helperFrames.push_back(frame);
  // Declared outside the inner scope because the simulation holds a pointer to it and must go
  // first.
  TraceObserver observer;
  {
    Simulation sim(TheBehavior(f), Setups(f.rig), SimOptions{0, frames, 1, helperFrames});
    sim.AddObserver(&observer);
    sim.Run();
    // Drawings are collected by the simulation and written down after the run, so they form the
    // end of the trace.
    for (const HelperFrame& h : sim.Helpers()) {
      observer.trace += "helpers " + std::to_string(h.frame) + "\n";
      for (const AgentDrawing& d : h.agentDraws)
        observer.trace += "  agent " + std::to_string(d.agent) + " " + std::to_string(d.call.kind) +
                          " " + Hexp(d.call.a) + " " + Hexp(d.call.b) + " " + Hexf(d.call.radius) +
                          "\n";
      for (const BehaviorDrawing& d : h.behaviorDraws) {
        observer.trace += "  behavior " + std::to_string(d.result) + " " + Hexp(d.box.pmin) + " " +
                          Hexp(d.box.pmax) + "\n";
        for (const DrawOp& op : d.ops)
          for (const Point3& p : op.points) observer.trace += "   " + Hexp(p) + "\n";
      }
    }
  }
  f.Destroy();
  f.rig.Clear();
  out = std::move(observer.trace);
  return true;
}

// Walks both texts together and remembers where the current line begins. Up to the first
// difference they are equal, so one line number and one start position serve both.
std::string FirstTraceDifference(const std::string& a, const std::string& b) {
  size_t line = 1, start = 0;
  for (size_t i = 0;; ++i) {
    const bool endA = i >= a.size(), endB = i >= b.size();
    // The ends are tested before the characters, so neither text is read past its last one. Both
    // ending together means they are equal.
    if (endA || endB || a[i] != b[i]) {
      if (endA && endB) return "";
      auto lineOf = [&](const std::string& s) {
        if (start >= s.size()) return std::string("(end of trace)");
        size_t end = s.find('\n', start);
        return s.substr(start, end == std::string::npos ? std::string::npos : end - start);
      };
      return "line " + std::to_string(line) + ": \"" + lineOf(a) + "\" vs \"" + lineOf(b) + "\"";
    }
    if (a[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
}

}  // namespace

Outcome CheckDeterminism(const CheckContext& c) {
  const std::string file = c.tempDir + "/trace.txt";
  // The other process first, before this one has loaded the plug-in.
  Outcome other = RunIsolated(
      [&]() -> Outcome {
        // This body runs in the other process, so the host thread is set here for that process,
        // and strings filled in here do not reach the caller. The trace travels back through the
        // file.
        SetMessageEcho(false);
        SetHostThread();
        Fixture f(c);
        std::string trace;
        if (!f.Open({}) || !Trace(f, trace)) return Fail(f.error);
        if (!WriteFile(file, trace)) return Fail("cannot write " + file);
        return Pass();
      },
      120000);
  // Keeps the kind of result the other process ended with and only adds where it came from.
  if (other.result != Result::kPass)
    return {other.result, "the run in a second process: " + other.message};
  Fixture f(c);
  std::string first, second, theirs;
  // Both runs use one loaded module, so state that the plug-in keeps between runs shows up as a
  // difference between them.
  if (!f.Open({}) || !Trace(f, first) || !Trace(f, second)) return Fail(f.error);
  // Empty traces would compare as equal and pass without showing anything.
  if (first.empty()) return Fail("the run left an empty trace");
  std::string diff = FirstTraceDifference(first, second);
  if (!diff.empty()) return Fail("the same scene run twice in one process differs at " + diff);
  if (!ReadFile(file, theirs)) return Fail("the second process wrote no trace");
  diff = FirstTraceDifference(first, theirs);
  if (!diff.empty()) return Fail("the same scene run in two processes differs at " + diff);
  size_t lines = 0;
  for (char ch : first) lines += ch == '\n';
  return Pass("3 runs, " + std::to_string(lines) + " trace lines each, identical");
}

// ---------------------------------------------------------------- allocations

Outcome CheckAllocations(const CheckContext& c) {
  // Without the counting the totals would stay at zero and the check would pass on no evidence, so
  // it warns instead.
  if (!AllocationCountingInstalled())
    return Warn("not run: this program does not count its allocations (hostsim validate does)");
  Fixture f(c);
  if (!f.Open({.agents = 4, .behavior = true, .wire = true})) return Fail(f.error);
  CountingViewport vp;
  AllocationCounter& counter = Allocations();
  std::string problem;
  long calls = 0;
  // Counts the allocations of one call; the first call that makes any is the finding.
  auto counted = [&](const std::string& what, int frame, auto&& call) {
    const long count = counter.count, bytes = counter.bytes;
    // Counting is on only around the call itself. The text in `what` and the message below are
    // built while it is off, so the check's own strings are not counted.
    counter.enabled = true;
    call();
    counter.enabled = false;
    ++calls;
    // Frames 0 to 9 are the warm-up: their calls are made and counted in `calls`, but what they
    // allocate is accepted. From frame 10 on the first call that allocates is kept.
    if (counter.count > count && problem.empty() && frame >= 10)
      problem = what + " at frame " + std::to_string(frame) + " allocated " +
                std::to_string(counter.count - count) + " block(s), " +
                std::to_string(counter.bytes - bytes) + " bytes";
  };
  // The warm-up is added on top, so scaling down the check shortens only the part that is judged.
  const int frames = 10 + c.Scaled(100);
  for (int frame = 0; frame < frames && problem.empty(); ++frame) {
    const TimeValue t = frame * GetTicksPerFrame();
    {
      PluginCall guard("UpdateTracking");
      counted("UpdateTracking", frame, [&] { f.b->UpdateTracking(t); });
    }
    for (size_t i = 0; i < f.rig.agents.size(); ++i) {
      HostNode* node = f.rig.agents[i];
      CheckedAgent* a = f.rig.AgentOf(static_cast<int>(i));
      a->state.position = Point3(f.rng.Uniform(-30, 30), f.rng.Uniform(-30, 30), 0);
      a->state.velocity = Point3(f.rng.Uniform(-0.5f, 0.5f), f.rng.Uniform(-0.5f, 0.5f), 0);
      a->state.speed = Length(a->state.velocity);
      a->state.canDraw = 1;
      a->drawCount = 0;
      // Keeps the node's transform in step with the agent's state, so a behavior that reads either
      // one finds the same position.
      node->SetTransform(TransMatrix(a->state.position));
      SteeringRequest request{};
      PluginCall guard("ComputeSteering");
      counted(std::string("ComputeSteering for ") + node->NameOfNode(), frame,
              [&] { f.b->ComputeSteering(node, t, 0, 1, 1.0f, &request); });
    }
    Box3 box;
    PluginCall guard("DrawHelpers");
    counted("DrawHelpers", frame, [&] { f.b->DrawHelpers(t, &vp); });
    counted("GetHelpersBox", frame, [&] { f.b->GetHelpersBox(t, 0, box); });
  }
  if (!problem.empty()) return Fail(problem);
  return Pass(std::to_string(calls) +
              " calls after a 10-frame warm-up allocated nothing (counted through operator new; "
              "direct malloc calls are not seen)");
}

// ---------------------------------------------------------------- host-thread

bool WorkEveryCall(ClassDesc2* cd, const Rig& rig, Rng& rng, CountingViewport& vp, int rounds,
                   int& calls, const std::function<bool(const char*)>& phase, std::string& error) {
  // Takes a behavior through its whole life once per round and calls `phase` after each stage.
  // Returns false only when a behavior cannot be created. A stop asked for by `phase` still
  // returns true, so the caller must keep what it found itself.
  bool goOn = true;
  for (int round = 0; round < rounds && goOn; ++round) {
    BaseBehavior* b = CreateBehavior(cd, error);
    if (!b) return false;
    HostParamBlock* block = BlockOf(b);
    rig.Wire(block, rng);
    // `phase` stands on the left so that it is called even after an earlier stage returned false.
    // The round is then finished, deletion included, and only the next one is left out.
    goOn = phase("creation") && goOn;
    if (HeadlessPanel* panel = OpenBehaviorPanel(b)) {
      for (const PanelControl& pc : PanelControls(cd, block->BlockDesc())) {
        RandomPanelAction(panel, pc, rng, rig);
        ++calls;
      }
      CloseBehaviorPanel(b);
    }
    goOn = phase("panel actions") && goOn;
    {
      PluginCall call("the colour-change notification");
      BroadcastNotification(NOTIFY_COLOR_CHANGE, nullptr);
    }
    for (int frame = 0; frame < 20; ++frame) {
      const TimeValue t = frame * GetTicksPerFrame();
      {
        PluginCall call("UpdateTracking");
        b->UpdateTracking(t);
      }
      for (HostNode* agent : rig.agents) {
        AgentState s;
        s.position = Point3(rng.Uniform(-20, 20), rng.Uniform(-20, 20), 0);
        Steer(b, agent, s, t, 1.0f);
        ++calls;
      }
      Box3 box;
      {
        PluginCall call("DrawHelpers");
        b->DrawHelpers(t, &vp);
      }
      {
        PluginCall call("GetHelpersBox");
        b->GetHelpersBox(t, 0, box);
      }
      // One each for UpdateTracking, DrawHelpers and GetHelpersBox. With three agents the 20
      // frames come to 120 calls.
      calls += 3;
    }
    goOn = phase("the steps") && goOn;
    RemapDir remap;
    ReferenceTarget* dup = nullptr;
    {
      PluginCall call("Duplicate");
      dup = b->Duplicate(remap);
    }
    {
      PluginCall call("DestroySelf");
      // The duplicate may be null. It is deleted before the original, so the original also has to
      // survive the end of its copy.
      if (dup) dup->DestroySelf();
      b->DestroySelf();
    }
    calls += 2;
    goOn = phase("duplication and deletion") && goOn;
  }
  return true;
}

Outcome CheckHostThread(const CheckContext& c) {
  // Set before the fixture opens, so the host's thread is known when the module is loaded.
  SetHostThread();
  Fixture f(c);
  if (!f.Open({.agents = 3, .loadCall = "loading"})) return Fail(f.error);
  ClassDesc2* cd = f.module.Desc();
  for (size_t i = 0; i < f.rig.agents.size(); ++i)
    f.rig.AgentOf(static_cast<int>(i))->checkThread = true;
  CountingViewport vp;
  vp.checkThread = true;
  const int threadsAtStart = ThreadCount();
  std::string problem;
  // Keeps the first problem and returns whether there is still none, which is the answer
  // WorkEveryCall uses to decide on another round.
  auto threads = [&](const char* phase) {
    if (problem.empty() && ThreadCount() != threadsAtStart)
      problem = std::string("the plug-in started a thread during ") + phase + " (threads " +
                std::to_string(threadsAtStart) + " -> " + std::to_string(ThreadCount()) + ")";
    return problem.empty();
  };
  threads("loading");
  int calls = 0;
  if (problem.empty() &&
      !WorkEveryCall(cd, f.rig, f.rng, vp, c.Scaled(10), calls, threads, f.error))
    return Fail(f.error);
  // Anything the plug-in left running would call in now.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  threads("the pause after the work");
  {
    // The plug-in's own code can run while it unloads, so this is guarded like the other calls.
    // The agents and the viewport still exist at this point.
    PluginCall call("unloading");
    f.module.Unload();
  }
  threads("unloading");
  // Read after the unloading, so that a violation during it counts too. A change in the number of
  // threads found earlier takes precedence.
  if (problem.empty() && !ThreadViolation().empty()) problem = ThreadViolation();
  if (!problem.empty()) return Fail(problem);
  return Pass(std::to_string(calls) +
              " calls into the plug-in on the host's thread, one at a time; its agents and "
              "viewport were called only inside them and no thread was started (calls from the "
              "plug-in into the "
              "host's other functions are not watched)");
}

}  // namespace hostsim::validate

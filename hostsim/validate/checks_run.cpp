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
    if (StandInAgent* a = n->Agent()) {
      s.speedLimit = a->speedLimit;
      s.accelLimit = a->accelLimit;
    }
    s.behaviors.push_back(SimAssignment{0, 1.0f});
    out.push_back(std::move(s));
  }
  return out;
}

// Records what the block tells its dependents.
class Spy : public ReferenceMaker {
 public:
  struct Heard {
    RefMessage message;
    ParamID param;
  };
  std::vector<Heard> heard;
  RefResult RefChanged(Interval, ReferenceTarget* target, PartID&, RefMessage message) override {
    auto* block = dynamic_cast<ParameterBlock*>(target);
    heard.push_back({message, block ? block->LastChangedParam() : static_cast<ParamID>(-1)});
    return REF_SUCCEED;
  }
};

// Watches every steering call for values that are not finite.
class FiniteWatch : public SimObserver {
 public:
  std::string problem;
  int calls = 0;
  bool ObservesSteering() const override { return true; }
  void AfterSteering(const Simulation& sim, const SteeringCall& call) override {
    ++calls;
    if (!problem.empty()) return;
    SteerResult r{call.result, call.request};
    if (call.result == 0) return;
    const std::string p = RequestProblem(r, call.inputs.speedLimit, call.weight);
    if (!p.empty())
      problem = sim.AgentName(call.agent) + " at frame " + std::to_string(call.frame) + ": " + p;
  }
};

}  // namespace

// ---------------------------------------------------------------- references

Outcome CheckReferences(const CheckContext& c) {
  LoadedModule m;
  std::string error;
  if (!m.Load(c.plugin, error)) return Fail(error);
  ClassDesc2* cd = m.Desc();

  // Which nodes the wired block refers to, and by which parameters.
  struct Case {
    std::string node;
    std::vector<ParamID> params;
  };
  std::vector<Case> cases;
  {
    Rig rig;
    rig.Build(c.seed, 3, true);
    Rng rng(c.seed);
    BaseBehavior* b = CreateBehavior(cd, error);
    if (!b) return Fail(error);
    HostParamBlock* block = BlockOf(b);
    rig.Wire(block, rng);
    for (const SavedParam& p : block->Save()) {
      for (const StoredValue& v : p.values) {
        if ((p.type & ~TYPE_TAB) != TYPE_INODE || !v.node) continue;
        const std::string name = v.node->NameOfNode();
        auto it =
            std::find_if(cases.begin(), cases.end(), [&](const Case& k) { return k.node == name; });
        if (it == cases.end()) {
          cases.push_back({name, {}});
          it = cases.end() - 1;
        }
        if (std::find(it->params.begin(), it->params.end(), p.id) == it->params.end())
          it->params.push_back(p.id);
      }
    }
    b->DestroySelf();
    rig.Clear();
  }
  if (cases.empty()) return Pass("the block refers to no nodes");

  const int frames = std::max(12, c.Scaled(60));
  int deleted = 0;
  for (const Case& k : cases) {
    const std::string which = "deleting \"" + k.node + "\"";
    Rig rig;
    rig.Build(c.seed, 3, true);
    Rng rng(c.seed);
    BaseBehavior* b = CreateBehavior(cd, error);
    if (!b) return Fail(error);
    HostParamBlock* block = BlockOf(b);
    ParamBlockDesc2* desc = block->BlockDesc();
    rig.Wire(block, rng);
    ClearUndo();
    Spy spy;
    block->AddDependent(&spy);
    // With the panel open, so that its labels are redrawn while the node goes.
    const bool panel = OpenBehaviorPanel(b) != nullptr;
    HostNode* victim = Scene::Current().Find(k.node);
    const SceneNode* gone = victim;
    std::string problem;
    {
      std::vector<SimBehavior> behaviors = {
          {b, "b", cd->InternalClassName() ? cd->InternalClassName() : ""}};
      Simulation sim(behaviors, Setups(rig),
                     SimOptions{0, frames, 1, {frames / 2, frames / 3 + 1}});
      FiniteWatch watch;
      sim.AddObserver(&watch);
      sim.Begin();
      while (sim.Frame() < frames / 3 && sim.Step()) {
      }
      const int stepsBefore = UndoCount();
      spy.heard.clear();
      sim.ForgetNode(victim);
      Scene::Current().DeleteNode(victim);
      ++deleted;
      const bool undoable = UndoCount() > stepsBefore;
      // One message 562 per parameter that held the node. Which parameter it names cannot be
      // read here: the behavior, told first, may change the block before this listener hears it.
      int told = 0;
      for (const Spy::Heard& h : spy.heard)
        told += h.message == REFMSG_NODETAB_ENTRY_DELETED ? 1 : 0;
      if (told < static_cast<int>(k.params.size()))
        problem = which + ": " + std::to_string(told) + " message(s) " +
                  std::to_string(REFMSG_NODETAB_ENTRY_DELETED) + " for the " +
                  std::to_string(k.params.size()) + " parameter(s) that held it";
      for (const SavedParam& p : block->Save())
        for (const StoredValue& v : p.values)
          if ((p.type & ~TYPE_TAB) == TYPE_INODE && v.node == gone && problem.empty())
            problem = which + ": " + ParamLabel(desc, p.id) + " still refers to it";
      while (problem.empty() && sim.Step()) {
      }
      sim.End();
      if (problem.empty() && !watch.problem.empty())
        problem = which + " during the run: " + watch.problem;
      if (problem.empty() && sim.RejectedRequests() > 0)
        problem = which + ": the simulation left out " + std::to_string(sim.RejectedRequests()) +
                  " requests that were not finite";
      // Undo brings the node and every reference to it back; redo takes them away again.
      auto referring = [&] {
        std::vector<ParamID> ids;
        for (const SavedParam& p : block->Save())
          for (const StoredValue& v : p.values)
            if ((p.type & ~TYPE_TAB) == TYPE_INODE && v.node == gone &&
                std::find(ids.begin(), ids.end(), p.id) == ids.end())
              ids.push_back(p.id);
        return ids;
      };
      if (problem.empty() && !undoable) problem = which + ": the deletion made no undo step";
      if (problem.empty() && !Undo()) problem = which + ": its undo step does not undo";
      if (problem.empty() && Scene::Current().Find(k.node) != gone)
        problem = which + ": undo did not bring it back";
      if (problem.empty()) {
        const std::vector<ParamID> ids = referring();
        for (ParamID id : k.params)
          if (problem.empty() && std::find(ids.begin(), ids.end(), id) == ids.end())
            problem = which + ": after undo " + ParamLabel(desc, id) + " does not refer to it";
      }
      if (problem.empty() && (!Redo() || Scene::Current().Find(k.node)))
        problem = which + ": redo did not delete it again";
      if (problem.empty() && !referring().empty())
        problem =
            which + ": after redo " + ParamLabel(desc, referring().front()) + " still refers to it";
    }
    if (panel) CloseBehaviorPanel(b);
    block->RemoveDependent(&spy);
    ClearUndo();
    b->DestroySelf();
    rig.Clear();
    if (!problem.empty()) return Fail(problem);
  }
  const std::string summary = std::to_string(deleted) +
                              " referenced node(s) deleted during a run: references cleared, "
                              "message 562 sent, outputs finite";
  return Pass(summary + "; undo brought each back with its references, redo deleted it again");
}

// ---------------------------------------------------------------- agents

Outcome CheckAgents(const CheckContext& c) {
  LoadedModule m;
  std::string error;
  if (!m.Load(c.plugin, error)) return Fail(error);
  Rig rig;
  rig.Build(c.seed, 2);
  Rng rng(c.seed);
  BaseBehavior* b = CreateBehavior(m.Desc(), error);
  if (!b) return Fail(error);
  BehaviorGuard destroy(b);
  HostParamBlock* block = BlockOf(b);
  ParamBlockDesc2* desc = block->BlockDesc();
  rig.Wire(block, rng);
  HostNode* far = Scene::Current().CreateNode("far");
  HostNode* near = Scene::Current().CreateNode("near");
  near->SetTransform(TransMatrix(Point3(1e-30f, -1e-30f, 0)));

  // Points the block's node parameters (the followed node) at `node`.
  auto follow = [&](SceneNode* node) {
    for (int i = 0; i < desc->Count(); ++i) {
      const ParamDef& d = *desc->ParamAt(i);
      if (d.type == TYPE_INODE) block->WriteValue(d.id, 0, node, 0);
    }
  };
  int calls = 0;
  std::string problem;
  auto steer = [&](const std::string& what, HostNode* agent, AgentState s, TimeValue t,
                   float weight) {
    if (!problem.empty()) return SteerResult{};
    s.speed = Length(s.velocity);
    const SteerResult r = Steer(b, agent, s, t, weight);
    ++calls;
    std::string p = RequestProblem(r, s.speedLimit, weight);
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
  };
  auto track = [&](TimeValue t) {
    PluginCall call("UpdateTracking");
    b->UpdateTracking(t - GetTicksPerFrame());
    b->UpdateTracking(t);
  };
  HostNode* agent = rig.agents[0];
  const float weights[] = {1.0f, 0.5f, 0.0f, 3.0f};

  // Edge states, each at a few weights.
  struct Edge {
    const char* name;
    SceneNode* followed;
    Point3 position, velocity;
    float speedLimit, accelLimit;
    bool onFollowed;  // the agent stands where the followed node is
  };
  const Point3 huge(1e15f, -1e15f, 1e14f);
  std::vector<Edge> edges = {
      {"at rest", rig.mover, Point3(3, 4, 0), Point3(), 1.0f, 0.1f, false},
      {"on the target", rig.mover, Point3(), Point3(0.3f, 0, 0), 1.0f, 0.1f, true},
      {"on the target at rest", rig.mover, Point3(), Point3(), 1.0f, 0.1f, true},
      {"huge coordinates", far, huge + Point3(1e12f, 0, 0), Point3(0.5f, 0.5f, 0), 1.0f, 0.1f,
       false},
      {"huge coordinates on the target", far, huge, Point3(), 1.0f, 0.1f, true},
      {"tiny coordinates", near, Point3(2e-30f, 1e-30f, 0), Point3(1e-31f, 0, 0), 1.0f, 0.1f,
       false},
      {"the target at the agent's own place", agent, Point3(5, 5, 0), Point3(0.2f, 0, 0), 1.0f,
       0.1f, true},
      {"speed limit near zero", rig.mover, Point3(10, -3, 0), Point3(1e-7f, 0, 0), 1e-6f, 0.0f,
       false},
      {"speed limit near zero, at rest", rig.mover, Point3(-10, 3, 0), Point3(), 1e-6f, 1e-6f,
       false},
      {"no acceleration", rig.mover, Point3(8, 8, 0), Point3(0.5f, 0, 0), 1.0f, 0.0f, false},
  };
  far->SetTransform(TransMatrix(huge));
  for (const Edge& e : edges) {
    follow(e.followed);
    for (int frame : {0, 7, 33}) {
      const TimeValue t = frame * GetTicksPerFrame();
      track(t);
      AgentState s;
      s.position =
          e.onFollowed && e.followed ? e.followed->NodeWorldTransform(t).GetTrans() : e.position;
      s.velocity = e.velocity;
      s.speedLimit = e.speedLimit;
      s.accelLimit = e.accelLimit;
      for (float w : weights) {
        const SteerResult r = steer(e.name, agent, s, t, w);
        // And on the goal it asked for.
        if (problem.empty() && (r.bits & STEER_GOAL) && Finite(r.request.goal)) {
          AgentState g = s;
          g.position = r.request.goal;
          steer(std::string(e.name) + ", then on its goal", agent, g, t, w);
          g.velocity = Point3();
          steer(std::string(e.name) + ", then on its goal at rest", agent, g, t, w);
        }
      }
      if (!problem.empty()) return Fail(problem);
    }
  }
  follow(rig.mover);

  // Random states.
  const int n = c.Scaled(2000);
  for (int i = 0; i < n && problem.empty(); ++i) {
    const TimeValue t = rng.Below(120) * GetTicksPerFrame();
    if (i % 10 == 0) track(t);
    AgentState s;
    const float scale = rng.Chance(0.1) ? 1e6f : 50.0f;
    s.position = Point3(rng.Uniform(-scale, scale), rng.Uniform(-scale, scale), rng.Uniform(-5, 5));
    s.speedLimit = rng.Chance(0.1) ? rng.Uniform(1e-6f, 1e-3f) : rng.Uniform(0.01f, 10.0f);
    const Point3 dir =
        FNormalize(Point3(rng.Uniform(-1, 1), rng.Uniform(-1, 1), rng.Uniform(-0.2f, 0.2f)));
    s.velocity = dir * (s.speedLimit * rng.Uniform(0.0f, 0.999f));
    s.accelLimit = rng.Chance(0.1) ? 0.0f : rng.Uniform(0.0f, 1.0f);
    const float w = rng.Chance(0.1) ? 0.0f : rng.Uniform(0.0f, 4.0f);
    const SteerResult r =
        steer("random state " + std::to_string(i), rig.agents[static_cast<size_t>(i % 2)], s, t, w);
    if (problem.empty() && (r.bits & STEER_GOAL) && Finite(r.request.goal) && rng.Chance(0.2)) {
      s.position = r.request.goal;
      steer("random state " + std::to_string(i) + ", then on its goal",
            rig.agents[static_cast<size_t>(i % 2)], s, t, w);
    }
  }
  if (!problem.empty()) return Fail(problem);

  // The times of real scenes, which start before frame 0 and run for thousands of frames: a
  // sparse sweep of the whole time line, then a long run of one behavior from a random start.
  auto around = [&](TimeValue t, const std::string& what) {
    AgentState s;
    const Point3 at = rig.mover->NodeWorldTransform(t).GetTrans();
    s.position = at + Point3(rng.Uniform(-40, 40), rng.Uniform(-40, 40), rng.Uniform(-2, 2));
    s.speedLimit = rng.Uniform(0.05f, 5.0f);
    const Point3 dir = FNormalize(Point3(rng.Uniform(-1, 1), rng.Uniform(-1, 1), 0.0f));
    s.velocity = dir * (s.speedLimit * rng.Uniform(0.0f, 0.999f));
    s.accelLimit = rng.Uniform(0.0f, 1.0f);
    const int frame = static_cast<int>(t / GetTicksPerFrame());
    steer(what + " at tick " + std::to_string(t) + " (frame " + std::to_string(frame) + ")",
          rig.agents[static_cast<size_t>(rng.Below(2))], s, t, rng.Uniform(0.0f, 2.0f));
  };
  std::vector<TimeValue> sweep = {TIME_NegInfinity + GetTicksPerFrame(), TIME_PosInfinity, -1, 1};
  for (int frames = 1; frames <= (1 << 23); frames *= 2) {
    sweep.push_back(frames * GetTicksPerFrame());
    sweep.push_back(-frames * GetTicksPerFrame());
    sweep.push_back(frames * GetTicksPerFrame() + 1 + rng.Below(GetTicksPerFrame() - 1));
  }
  for (int frame : {199, 200, 201, 1000, 9999}) sweep.push_back(frame * GetTicksPerFrame());
  for (TimeValue t : sweep) {
    track(t);
    for (int k = 0; k < 3; ++k) around(t, "the time-line sweep");
  }
  if (!problem.empty()) return Fail(problem);
  const int runFrames = c.Scaled(2500);
  const int start = rng.Below(20001) - 10000;
  const std::string run =
      "a run of " + std::to_string(runFrames) + " frames from frame " + std::to_string(start);
  for (int f = start; f < start + runFrames && problem.empty(); ++f) {
    const TimeValue t = f * GetTicksPerFrame();
    {
      PluginCall call("UpdateTracking");
      b->UpdateTracking(t);
    }
    for (int k = 0; k < 2; ++k) around(t, run);
  }
  if (!problem.empty()) return Fail(problem);
  return Pass(std::to_string(calls) + " steering calls, " + std::to_string(edges.size()) +
              " edge states, " + std::to_string(sweep.size()) +
              " times across the time line and " + run +
              ": finite, force within speed limit x weight");
}

// ---------------------------------------------------------------- determinism

namespace {

// Runs the scene of this seed through the simulation and writes down everything it saw.
class TraceObserver : public SimObserver {
 public:
  std::string trace;
  bool ObservesSteering() const override { return true; }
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

bool Trace(const CheckContext& c, LoadedModule& m, std::string& out, std::string& error) {
  Rig rig;
  rig.Build(c.seed, 5, true);
  Rng rng(c.seed);
  BaseBehavior* b = CreateBehavior(m.Desc(), error);
  if (!b) return false;
  rig.Wire(BlockOf(b), rng);
  std::vector<int> helperFrames;
  const int frames = std::max(20, c.Scaled(120));
  for (int f = 0; f <= frames; f += 10) helperFrames.push_back(f);
  TraceObserver observer;
  {
    std::vector<SimBehavior> behaviors = {
        {b, "b", m.Desc()->InternalClassName() ? m.Desc()->InternalClassName() : ""}};
    Simulation sim(behaviors, Setups(rig), SimOptions{0, frames, 1, helperFrames});
    sim.AddObserver(&observer);
    sim.Run();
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
  b->DestroySelf();
  rig.Clear();
  out = std::move(observer.trace);
  return true;
}

std::string FirstTraceDifference(const std::string& a, const std::string& b) {
  size_t line = 1, start = 0;
  for (size_t i = 0;; ++i) {
    const bool endA = i >= a.size(), endB = i >= b.size();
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
        SetMessageEcho(false);
        SetHostThread();
        LoadedModule m;
        std::string error, trace;
        if (!m.Load(c.plugin, error)) return Fail(error);
        if (!Trace(c, m, trace, error)) return Fail(error);
        if (!WriteFile(file, trace)) return Fail("cannot write " + file);
        return Pass();
      },
      120000);
  if (other.result != Result::kPass)
    return {other.result, "the run in a second process: " + other.message};
  LoadedModule m;
  std::string error, first, second, theirs;
  if (!m.Load(c.plugin, error)) return Fail(error);
  if (!Trace(c, m, first, error) || !Trace(c, m, second, error)) return Fail(error);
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
  if (!AllocationCountingInstalled())
    return Warn(
        "not run: this program's operator new does not count (see hostsim/validate_alloc.h)");
  LoadedModule m;
  std::string error;
  if (!m.Load(c.plugin, error)) return Fail(error);
  Rig rig;
  rig.Build(c.seed, 4);
  Rng rng(c.seed);
  BaseBehavior* b = CreateBehavior(m.Desc(), error);
  if (!b) return Fail(error);
  BehaviorGuard destroy(b);
  rig.Wire(BlockOf(b), rng);
  CountingViewport vp;
  AllocationCounter& counter = Allocations();
  std::string problem;
  long calls = 0;
  // Counts the allocations of one call; the first call that makes any is the finding.
  auto counted = [&](const std::string& what, int frame, auto&& call) {
    const long count = counter.count, bytes = counter.bytes;
    counter.enabled = true;
    call();
    counter.enabled = false;
    ++calls;
    if (counter.count > count && problem.empty() && frame >= 10)
      problem = what + " at frame " + std::to_string(frame) + " allocated " +
                std::to_string(counter.count - count) + " block(s), " +
                std::to_string(counter.bytes - bytes) + " bytes";
  };
  const int frames = 10 + c.Scaled(100);
  for (int frame = 0; frame < frames && problem.empty(); ++frame) {
    const TimeValue t = frame * GetTicksPerFrame();
    {
      PluginCall guard("UpdateTracking");
      counted("UpdateTracking", frame, [&] { b->UpdateTracking(t); });
    }
    for (size_t i = 0; i < rig.agents.size(); ++i) {
      HostNode* node = rig.agents[i];
      CheckedAgent* a = rig.AgentOf(static_cast<int>(i));
      a->state.position = Point3(rng.Uniform(-30, 30), rng.Uniform(-30, 30), 0);
      a->state.velocity = Point3(rng.Uniform(-0.5f, 0.5f), rng.Uniform(-0.5f, 0.5f), 0);
      a->state.speed = Length(a->state.velocity);
      a->state.canDraw = 1;
      a->drawCount = 0;
      node->SetTransform(TransMatrix(a->state.position));
      SteeringRequest request{};
      PluginCall guard("ComputeSteering");
      counted(std::string("ComputeSteering for ") + node->NameOfNode(), frame,
              [&] { b->ComputeSteering(node, t, 0, 1, 1.0f, &request); });
    }
    Box3 box;
    PluginCall guard("DrawHelpers");
    counted("DrawHelpers", frame, [&] { b->DrawHelpers(t, &vp); });
    counted("GetHelpersBox", frame, [&] { b->GetHelpersBox(t, 0, box); });
  }
  if (!problem.empty()) return Fail(problem);
  return Pass(std::to_string(calls) +
              " calls after a 10-frame warm-up allocated nothing (counted through operator new; "
              "direct malloc calls are not seen)");
}

// ---------------------------------------------------------------- host-thread

bool WorkEveryCall(ClassDesc2* cd, const Rig& rig, Rng& rng, CountingViewport& vp, int rounds,
                   int& calls, const std::function<bool(const char*)>& phase, std::string& error) {
  bool goOn = true;
  for (int round = 0; round < rounds && goOn; ++round) {
    BaseBehavior* b = CreateBehavior(cd, error);
    if (!b) return false;
    HostParamBlock* block = BlockOf(b);
    rig.Wire(block, rng);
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
      if (dup) dup->DestroySelf();
      b->DestroySelf();
    }
    calls += 2;
    goOn = phase("duplication and deletion") && goOn;
  }
  return true;
}

Outcome CheckHostThread(const CheckContext& c) {
  SetHostThread();
  LoadedModule m;
  std::string error;
  {
    PluginCall call("loading");
    if (!m.Load(c.plugin, error)) return Fail(error);
  }
  ClassDesc2* cd = m.Desc();
  Rig rig;
  rig.Build(c.seed, 3);
  Rng rng(c.seed);
  for (size_t i = 0; i < rig.agents.size(); ++i)
    rig.AgentOf(static_cast<int>(i))->checkThread = true;
  CountingViewport vp;
  vp.checkThread = true;
  const int threadsAtStart = ThreadCount();
  std::string problem;
  auto threads = [&](const char* phase) {
    if (problem.empty() && ThreadCount() != threadsAtStart)
      problem = std::string("the plug-in started a thread during ") + phase + " (threads " +
                std::to_string(threadsAtStart) + " -> " + std::to_string(ThreadCount()) + ")";
    return problem.empty();
  };
  threads("loading");
  int calls = 0;
  if (problem.empty() && !WorkEveryCall(cd, rig, rng, vp, c.Scaled(10), calls, threads, error))
    return Fail(error);
  // Anything the plug-in left running would call in now.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  threads("the pause after the work");
  {
    PluginCall call("unloading");
    m.Unload();
  }
  threads("unloading");
  if (problem.empty() && !ThreadViolation().empty()) problem = ThreadViolation();
  if (!problem.empty()) return Fail(problem);
  return Pass(std::to_string(calls) +
              " calls into the plug-in on the host's thread, one at a time; its agents and "
              "viewport were called only inside them and no thread was started (calls from the "
              "plug-in into the "
              "host's other functions are not watched)");
}

}  // namespace hostsim::validate

// Benchmark scenes, built through the host's own operations: nodes of the
// stand-in scene, behaviors from the loaded plug-ins, parameters written to
// their blocks, and the formation recorded with its panel's record button.
#include "scenes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "hostsim/core/panel_host.h"
#include "hostsim/core/undo_stack.h"
#include "hostsim/sim/known_behaviors.h"

namespace bench {

namespace {

// The blocks' parameters, from the stand-in's table of the behaviors it knows.
const hostsim::KnownBehavior& Row(const char* className) {
  return *hostsim::FindKnownBehavior(className);
}
const ParamID kPursuitTarget = Row("PursuitBehavior").followedParam;
const ParamID kFormationLeader = Row("FormationBehavior").followedParam;
const ParamID kFormationFollowers = Row("FormationBehavior").followersTable;
const ParamID kFormationRow0 = Row("FormationBehavior").offsetRowsTable;
constexpr int kRecordButton = 1009;

struct Loaded {
  hostsim::Plugin formation, pursuit;
  bool formationOk = false, pursuitOk = false;
  std::string error;
};

Loaded& Plugins() {
  static Loaded* loaded = [] {
    auto* l = new Loaded;
    std::string error;
    const std::string dir = VORN_PLUGIN_DIR;
    l->formationOk = hostsim::LoadPlugin(dir + "/Formation.dlo", l->formation, error);
    if (!l->formationOk) l->error += "Formation.dlo: " + error + "\n";
    l->pursuitOk = hostsim::LoadPlugin(dir + "/Pursuit.dlo", l->pursuit, error);
    if (!l->pursuitOk) l->error += "Pursuit.dlo: " + error + "\n";
    return l;
  }();
  return *loaded;
}

// The one scene alive, and what it was made for.
std::unique_ptr<BenchScene>& Current() {
  static auto* current = new std::unique_ptr<BenchScene>;
  return *current;
}
std::string& CurrentKey() {
  static auto* key = new std::string;
  return *key;
}

template <typename S>
S* Reuse(const std::string& key) {
  if (Current() && CurrentKey() == key) return static_cast<S*>(Current().get());
  Current().reset();
  CurrentKey().clear();
  return nullptr;
}

template <typename S>
S* Keep(std::unique_ptr<S> scene, const std::string& key) {
  S* s = scene.get();
  Current() = std::move(scene);
  CurrentKey() = key;
  return s;
}

Point3 Planar(std::mt19937& rng, float lo, float hi) {
  std::uniform_real_distribution<float> angle(0.0f, 6.2831853f), length(lo, hi);
  const float a = angle(rng), l = length(rng);
  return Point3(l * std::cos(a), l * std::sin(a), 0.0f);
}

float Length(const Point3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

void SetAgent(SceneNode* node, const Point3& position, const Point3& velocity, float speedLimit,
              float accelLimit) {
  hostsim::StandInAgent* a = static_cast<hostsim::HostNode*>(node)->Agent();
  a->position = position;
  a->velocity = velocity;
  a->speed = Length(velocity);
  a->speedLimit = speedLimit;
  a->accelLimit = accelLimit;
  a->canDraw = 1;
}

bool Same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool Same(const Point3& a, const Point3& b) {
  return Same(a.x, b.x) && Same(a.y, b.y) && Same(a.z, b.z);
}

std::string Describe(const char* what, int i, const Point3& got, const Point3& want) {
  std::ostringstream o;
  o.precision(9);
  o << what << " of agent " << i << ": (" << got.x << ", " << got.y << ", " << got.z
    << ") against the plug-in's (" << want.x << ", " << want.y << ", " << want.z << ")";
  return o.str();
}

// Presses the record button of the behavior's panel at frame 0, as the
// animator does: one undo step.
bool Record(BaseBehavior* formation, int followers) {
  formation->BeginEditParams(GetCOREInterface(), 0, nullptr);
  hostsim::HeadlessPanel* panel = hostsim::HeadlessPanel::Current();
  if (panel) {
    panel->SetTime(0);
    panel->Press(kRecordButton);
  }
  formation->EndEditParams(GetCOREInterface(), 0, nullptr);
  hostsim::ClearUndo();
  return panel && formation->ParamBlockAt(0)->TableCount(kFormationRow0) == followers;
}

}  // namespace

hostsim::Plugin* FormationPlugin() {
  return Plugins().formationOk ? &Plugins().formation : nullptr;
}
hostsim::Plugin* PursuitPlugin() { return Plugins().pursuitOk ? &Plugins().pursuit : nullptr; }
const std::string& LoadError() { return Plugins().error; }

BaseBehavior* NewBehavior(hostsim::Plugin* plugin) {
  if (!plugin || plugin->classes.empty()) return nullptr;
  auto* cd = static_cast<ClassDesc2*>(plugin->classes[0]);
  return static_cast<BaseBehavior*>(cd->CreateInstance(FALSE));
}

Motion MotionOf(BaseBehavior* behavior) {
  const hostsim::TrackingSnapshot s = hostsim::ReadTracking(behavior);
  Motion m;
  m.pos = s.trackPos;
  m.dir = s.trackDir;
  m.speed = s.trackSpeed;
  return m;
}

BenchScene::~BenchScene() {
  for (BaseBehavior* b : behaviors) b->DestroySelf();
  hostsim::Scene::Current().Clear();
}

// ---------------------------------------------------------------- pursuit

PursuitScene* MakePursuitScene(int n) {
  const std::string key = "pursuit/" + std::to_string(n);
  if (auto* s = Reuse<PursuitScene>(key)) return s;
  auto scene = std::make_unique<PursuitScene>();
  PursuitScene& s = *scene;
  hostsim::Scene& world = hostsim::Scene::Current();
  std::mt19937 rng(12345);

  // The target moves 0.85 units a frame along a straight line.
  hostsim::HostNode* target = world.CreateNode("target");
  s.target = target;
  hostsim::TransformKey k0, k1;
  k0.frame = 0;
  k1.frame = 1000;
  k1.position = Point3(800.0f, 300.0f, 0.0f);
  target->SetKeys({k0, k1});
  s.t = 100 * kFrame;
  const Point3 centre(80.0f, 30.0f, 0.0f);

  // Agents on a grid around the target, heading every way; some at rest.
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  s.arrays.Resize(n);
  for (int i = 0; i < n; ++i) {
    hostsim::HostNode* node = world.CreateAgentNode("pursuer" + std::to_string(i));
    const Point3 p = centre + Point3(static_cast<float>(i % side - side / 2) * 4.0f,
                                     static_cast<float>(i / side - side / 2) * 4.0f, 0.0f);
    const Point3 v = i % 50 == 0 ? Point3() : Planar(rng, 0.1f, 1.5f);
    const float limit = 1.0f + static_cast<float>(i % 7) * 0.25f;
    node->SetTransform(hostsim::ComposeTransform(p, Point3(), Point3(1, 1, 1)));
    SetAgent(node, p, v, limit, 0.1f);
    s.agents.push_back(node);
    s.arrays.ax[i] = p.x;
    s.arrays.ay[i] = p.y;
    s.arrays.az[i] = p.z;
    s.arrays.vx[i] = v.x;
    s.arrays.vy[i] = v.y;
    s.arrays.vz[i] = v.z;
    s.arrays.speed[i] = Length(v);
    s.arrays.speedLimit[i] = limit;
  }

  s.behavior = NewBehavior(PursuitPlugin());
  if (!s.behavior) return nullptr;
  s.behaviors.push_back(s.behavior);
  ParameterBlock* block = s.behavior->ParamBlockAt(0);
  block->WriteValue(kPursuitTarget, 0, static_cast<SceneNode*>(s.target), 0);
  s.behavior->UpdateTracking(s.t);
  s.motion = MotionOf(s.behavior);
  return Keep(std::move(scene), key);
}

std::string CheckPursuitKernels(PursuitAgents& s, int display) {
  const int n = static_cast<int>(s.agents.size());
  SceneNode* target = s.target;
  LimitPursuit(s.arrays, s.motion, 0.5f);
  for (int i = 0; i < n; ++i) {
    SteeringRequest plugin{}, floor{};
    const int a = s.behavior->ComputeSteering(s.agents[i], s.t, 0, display, 0.5f, &plugin);
    const int b =
        FloorPursuitSteering(s.agents[i], s.t, display, 0.5f, target, s.motion, s.helpers, &floor);
    if (a != b) return "the floor's result differs from the plug-in's";
    if (!Same(floor.force, plugin.force))
      return Describe("floor force", i, floor.force, plugin.force);
    if (!Same(floor.goal, plugin.goal)) return Describe("floor goal", i, floor.goal, plugin.goal);
    const Point3 lf(s.arrays.fx[i], s.arrays.fy[i], s.arrays.fz[i]);
    const Point3 lg(s.arrays.gx[i], s.arrays.gy[i], s.arrays.gz[i]);
    if (!Same(lf, plugin.force)) return Describe("limit force", i, lf, plugin.force);
    if (!Same(lg, plugin.goal)) return Describe("limit goal", i, lg, plugin.goal);
  }
  return "";
}

// ---------------------------------------------------------------- formation

SelectByNameScene::~SelectByNameScene() {
  if (behavior) behavior->EndEditParams(GetCOREInterface(), 0, nullptr);
  hostsim::ClearUndo();
}

SelectByNameScene* MakeSelectByNameScene(int n) {
  const std::string key = "select-by-name/" + std::to_string(n);
  if (auto* s = Reuse<SelectByNameScene>(key)) return s;
  auto scene = std::make_unique<SelectByNameScene>();
  SelectByNameScene& s = *scene;
  s.behavior = NewBehavior(FormationPlugin());
  if (!s.behavior) return nullptr;
  s.behaviors.push_back(s.behavior);
  ParameterBlock* block = s.behavior->ParamBlockAt(0);
  hostsim::Scene& world = hostsim::Scene::Current();
  block->ReserveEntries(kFormationFollowers, n);
  for (int i = 0; i < n; ++i) {
    SceneNode* node = world.CreateAgentNode("follower " + std::to_string(i));
    block->AppendEntries(kFormationFollowers, 1, &node, 0);
    s.names.push_back(node->NameOfNode());
  }
  std::reverse(s.names.begin(), s.names.end());
  s.behavior->BeginEditParams(GetCOREInterface(), 0, nullptr);
  if (!hostsim::HeadlessPanel::Current()) return nullptr;
  return Keep(std::move(scene), key);
}

FormationScene* MakeFormationScene(int n, LeaderKind kind) {
  const std::string key =
      "formation/" + std::to_string(n) + "/" + std::to_string(static_cast<int>(kind));
  if (auto* s = Reuse<FormationScene>(key)) return s;
  auto scene = std::make_unique<FormationScene>();
  FormationScene& s = *scene;
  hostsim::Scene& world = hostsim::Scene::Current();
  std::mt19937 rng(54321);
  s.t = 30 * kFrame;

  if (kind == LeaderKind::kAgent) {
    // The simulation answers for an agent it moves from its record of every
    // frame: here a leader that drives along x and turns slowly.
    s.leader = world.CreateAgentNode("leader");
    auto frames = std::make_shared<std::vector<Matrix3>>();
    for (int f = 0; f <= 200; ++f) {
      const float a = 0.004f * static_cast<float>(f);
      frames->push_back(
          Matrix3(Point3(std::cos(a), std::sin(a), 0.0f), Point3(-std::sin(a), std::cos(a), 0.0f),
                  Point3(0.0f, 0.0f, 1.0f),
                  Point3(0.9f * static_cast<float>(f), 0.2f * static_cast<float>(f), 0.0f)));
    }
    hostsim::StandInAgent* a = s.leader->Agent();
    a->simulating = 1;
    a->simTransform = [frames](SceneNode*, TimeValue t) {
      int f = t / kFrame;
      if (f < 0) f = 0;
      if (f > 200) f = 200;
      return (*frames)[f];
    };
  } else {
    // A keyed leader: moving and turning between two keys, scaled by 2.
    s.leader = world.CreateNode("leader");
    hostsim::TransformKey k0, k1;
    k0.frame = 0;
    k0.scale = Point3(2, 2, 2);
    k1.frame = 1000;
    k1.position = Point3(900.0f, 200.0f, 0.0f);
    k1.rotation = Point3(0.0f, 0.0f, 90.0f);
    k1.scale = Point3(2, 2, 2);
    s.leader->SetKeys({k0, k1});
  }

  // Followers in ranks behind the leader, each turned its own way.
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  std::uniform_real_distribution<float> turn(0.0f, 360.0f), jitter(-1.5f, 1.5f);
  std::vector<Point3> placed;
  for (int i = 0; i < n; ++i) {
    hostsim::HostNode* node = world.CreateAgentNode("follower" + std::to_string(i));
    const Point3 p(-3.0f * static_cast<float>(i / side + 1),
                   3.0f * static_cast<float>(i % side - side / 2), 0.0f);
    node->SetTransform(
        hostsim::ComposeTransform(p, Point3(0.0f, 0.0f, turn(rng)), Point3(1, 1, 1)));
    s.followers.push_back(node);
    placed.push_back(p);
  }

  s.behavior = NewBehavior(FormationPlugin());
  if (!s.behavior) return nullptr;
  s.behaviors.push_back(s.behavior);
  ParameterBlock* block = s.behavior->ParamBlockAt(0);
  block->WriteValue(kFormationLeader, 0, static_cast<SceneNode*>(s.leader), 0);
  if (n > 0) block->AppendEntries(kFormationFollowers, n, s.followers.data(), 0);

  if (!Record(s.behavior, n)) return nullptr;
  for (int i = 0; i < n; ++i) {
    Matrix3 m;
    for (int k = 0; k < 4; ++k) {
      Point3 row;
      Interval valid;
      block->ReadValue(static_cast<ParamID>(kFormationRow0 + k), 0, row, valid, i);
      m.SetRow(k, row);
    }
    s.offsets.push_back(m);
  }

  // By frame 30 the followers have fallen behind and drift; the leader has moved on.
  s.arrays.Resize(n);
  for (int i = 0; i < n; ++i) {
    const Point3 p = placed[i] + Point3(jitter(rng), jitter(rng), 0.0f);
    const Point3 v = i % 40 == 0 ? Point3() : Planar(rng, 0.1f, 1.5f);
    const float limit = 1.5f + static_cast<float>(i % 5) * 0.25f;
    const float accel = 0.05f + static_cast<float>(i % 3) * 0.05f;
    SetAgent(s.followers[i], p, v, limit, accel);
    s.arrays.px[i] = p.x;
    s.arrays.py[i] = p.y;
    s.arrays.pz[i] = p.z;
    s.arrays.vx[i] = v.x;
    s.arrays.vy[i] = v.y;
    s.arrays.vz[i] = v.z;
    s.arrays.speedLimit[i] = limit;
    s.arrays.accelLimit[i] = accel;
    const Point3 o = s.offsets[i].GetTrans();
    s.arrays.ox[i] = o.x;
    s.arrays.oy[i] = o.y;
    s.arrays.oz[i] = o.z;
  }

  s.behavior->UpdateTracking(s.t);
  s.motion = MotionOf(s.behavior);
  Matrix3 frame = TransformAt(s.leader, s.t);
  frame.NoScale();
  for (int r = 0; r < 4; ++r) {
    s.leaderFrame[3 * r] = frame.GetRow(r).x;
    s.leaderFrame[3 * r + 1] = frame.GetRow(r).y;
    s.leaderFrame[3 * r + 2] = frame.GetRow(r).z;
  }
  return Keep(std::move(scene), key);
}

std::string CheckFormationKernels(FormationScene& s, int display) {
  const int n = static_cast<int>(s.followers.size());
  LimitFormation(s.arrays, s.leaderFrame, s.motion, 1.0f);
  for (int i = 0; i < n; ++i) {
    SteeringRequest plugin{}, floor{};
    const int a = s.behavior->ComputeSteering(s.followers[i], s.t, 0, display, 1.0f, &plugin);
    const int b = FloorFormationSteering(s.followers[i], s.t, display, 1.0f, s.leader, s.offsets[i],
                                         s.motion, s.helpers, &floor);
    if (a != b) return "the floor's result differs from the plug-in's";
    if (!Same(floor.force, plugin.force))
      return Describe("floor force", i, floor.force, plugin.force);
    if (!Same(floor.goal, plugin.goal)) return Describe("floor goal", i, floor.goal, plugin.goal);
    if (!Same(floor.speed, plugin.speed) || !Same(floor.goalSpeed, plugin.goalSpeed))
      return "floor speed of follower " + std::to_string(i);
    const Point3 lf(s.arrays.fx[i], s.arrays.fy[i], s.arrays.fz[i]);
    const Point3 lg(s.arrays.gx[i], s.arrays.gy[i], s.arrays.gz[i]);
    if (!Same(lf, plugin.force)) return Describe("limit force", i, lf, plugin.force);
    if (!Same(lg, plugin.goal)) return Describe("limit goal", i, lg, plugin.goal);
    if (!Same(s.arrays.speed[i], plugin.speed) || !Same(s.arrays.goalSpeed[i], plugin.goalSpeed))
      return "limit speed of follower " + std::to_string(i);
  }
  return "";
}

// ---------------------------------------------------------------- simulations

namespace {

constexpr int kSimFrames = 120;

hostsim::HostNode* MovingTarget() {
  hostsim::HostNode* target = hostsim::Scene::Current().CreateNode("target");
  hostsim::TransformKey k0, k1;
  k0.frame = 0;
  k0.position = Point3(-50.0f, 0.0f, 0.0f);
  k1.frame = 1000;
  k1.position = Point3(800.0f, 300.0f, 0.0f);
  target->SetKeys({k0, k1});
  return target;
}

void Begin(SimScene& s, std::vector<hostsim::SimBehavior> behaviors,
           std::vector<hostsim::SimAgentSetup> agents) {
  hostsim::SimOptions options;
  options.startFrame = 0;
  options.endFrame = kSimFrames;
  options.display = 1;
  s.sim = std::make_unique<hostsim::Simulation>(std::move(behaviors), std::move(agents), options);
  s.sim->Begin();
}

}  // namespace

SimScene::~SimScene() { sim.reset(); }

SimScene* MakePursuitSimulation(int n) {
  const std::string key = "simulation/pursuit/" + std::to_string(n);
  if (auto* s = Reuse<SimScene>(key)) return s;
  auto scene = std::make_unique<SimScene>();
  hostsim::Scene& world = hostsim::Scene::Current();
  std::mt19937 rng(777);
  BaseBehavior* pursuit = NewBehavior(PursuitPlugin());
  if (!pursuit) return nullptr;
  scene->behaviors.push_back(pursuit);
  hostsim::HostNode* target = MovingTarget();
  pursuit->ParamBlockAt(0)->WriteValue(kPursuitTarget, 0, static_cast<SceneNode*>(target), 0);

  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  std::vector<hostsim::SimAgentSetup> agents;
  for (int i = 0; i < n; ++i) {
    hostsim::HostNode* node = world.CreateAgentNode("pursuer" + std::to_string(i));
    const Point3 p(static_cast<float>(i % side - side / 2) * 4.0f,
                   static_cast<float>(i / side - side / 2) * 4.0f, 0.0f);
    node->SetTransform(hostsim::ComposeTransform(p, Point3(), Point3(1, 1, 1)));
    hostsim::SimAgentSetup a;
    a.node = node;
    a.speedLimit = 1.0f + static_cast<float>(i % 5) * 0.2f;
    a.accelLimit = 0.1f;
    a.velocity = Planar(rng, 0.0f, 1.0f);
    a.behaviors.push_back(hostsim::SimAssignment{0, 1.0f});
    agents.push_back(std::move(a));
  }
  Begin(*scene, {hostsim::SimBehavior{pursuit, "pursuit", "PursuitBehavior"}}, std::move(agents));
  return Keep(std::move(scene), key);
}

SimScene* MakeFormationSimulation(int n) {
  const std::string key = "simulation/formation/" + std::to_string(n);
  if (auto* s = Reuse<SimScene>(key)) return s;
  auto scene = std::make_unique<SimScene>();
  hostsim::Scene& world = hostsim::Scene::Current();
  BaseBehavior* formation = NewBehavior(FormationPlugin());
  BaseBehavior* pursuit = NewBehavior(PursuitPlugin());
  if (formation) scene->behaviors.push_back(formation);
  if (pursuit) scene->behaviors.push_back(pursuit);
  if (!formation || !pursuit) return nullptr;
  hostsim::HostNode* target = MovingTarget();
  pursuit->ParamBlockAt(0)->WriteValue(kPursuitTarget, 0, static_cast<SceneNode*>(target), 0);

  std::vector<hostsim::SimAgentSetup> agents;
  hostsim::SimAgentSetup lead;
  lead.node = world.CreateAgentNode("leader");
  lead.speedLimit = 1.0f;
  lead.accelLimit = 0.1f;
  lead.behaviors.push_back(hostsim::SimAssignment{1, 1.0f});
  SceneNode* leader = lead.node;
  agents.push_back(std::move(lead));
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  std::vector<SceneNode*> followers;
  for (int i = 0; i < n; ++i) {
    hostsim::HostNode* node = world.CreateAgentNode("follower" + std::to_string(i));
    const Point3 p(-3.0f * static_cast<float>(i / side + 1),
                   3.0f * static_cast<float>(i % side - side / 2), 0.0f);
    node->SetTransform(hostsim::ComposeTransform(p, Point3(), Point3(1, 1, 1)));
    followers.push_back(node);
    hostsim::SimAgentSetup a;
    a.node = node;
    a.speedLimit = 1.5f;
    a.accelLimit = 0.1f;
    a.behaviors.push_back(hostsim::SimAssignment{0, 1.0f});
    agents.push_back(std::move(a));
  }
  ParameterBlock* block = formation->ParamBlockAt(0);
  block->WriteValue(kFormationLeader, 0, leader, 0);
  if (n > 0) block->AppendEntries(kFormationFollowers, n, followers.data(), 0);
  if (!Record(formation, n)) return nullptr;
  Begin(*scene,
        {hostsim::SimBehavior{formation, "formation", "FormationBehavior"},
         hostsim::SimBehavior{pursuit, "pursuit", "PursuitBehavior"}},
        std::move(agents));
  return Keep(std::move(scene), key);
}

void RestartAtTheEnd(hostsim::Simulation& sim) {
  if (sim.Running() && sim.Frame() < sim.EndFrame()) return;
  sim.End();
  sim.Begin();
}

std::string CheckStepArithmetic(SimScene& s) {
  hostsim::Simulation& sim = *s.sim;
  RestartAtTheEnd(sim);
  const int f = sim.Frame();
  const TimeValue t = f * kFrame;
  const int n = sim.AgentCount();
  StepArrays& a = s.arithmetic;
  a.Resize(n);
  // The behaviors' tracking for this step, as the step's first phase leaves it (the same record
  // again when the step does it).
  for (int b : sim.BehaviorsInUse()) sim.Behaviors()[b].behavior->UpdateTracking(t);
  for (int i = 0; i < n; ++i) {
    if (sim.AgentBehaviors(i).size() != 1) return "an agent without exactly one behavior";
    const hostsim::SimAssignment as = sim.AgentBehaviors(i).front();
    const Point3 p = sim.AgentPosition(i, f), v = sim.AgentVelocity(i, f);
    const Point3 h = sim.AgentForward(i, f);
    hostsim::StandInAgent* agent = static_cast<hostsim::HostNode*>(sim.AgentNode(i))->Agent();
    a.px[i] = p.x, a.py[i] = p.y, a.pz[i] = p.z;
    a.vx[i] = v.x, a.vy[i] = v.y, a.vz[i] = v.z;
    a.hx[i] = h.x, a.hy[i] = h.y, a.hz[i] = h.z;
    a.speed[i] = agent->speed;
    a.speedLimit[i] = sim.SpeedLimit(i);
    a.accelLimit[i] = sim.AccelLimit(i);
    SteeringRequest request{};
    a.result[i] = sim.Behaviors()[as.behavior].behavior->ComputeSteering(
        sim.AgentNode(i), t, 0, sim.Options().display, as.weight, &request);
    a.fx[i] = request.force.x, a.fy[i] = request.force.y, a.fz[i] = request.force.z;
    a.askedSpeed[i] = request.speed;
    a.weight[i] = as.weight;
  }
  LimitStepArithmetic(a);
  const int rejectedBefore = sim.RejectedRequests();
  if (!sim.Step()) return "the simulation did not step";
  if (a.rejected != sim.RejectedRequests() - rejectedBefore)
    return "requests left out: " + std::to_string(a.rejected) + " against the step's " +
           std::to_string(sim.RejectedRequests() - rejectedBefore);
  for (int i = 0; i < n; ++i) {
    const Point3 p(a.npx[i], a.npy[i], a.npz[i]), v(a.nvx[i], a.nvy[i], a.nvz[i]);
    const Point3 h(a.nhx[i], a.nhy[i], a.nhz[i]);
    if (!Same(p, sim.AgentPosition(i, f + 1)))
      return Describe("position", i, p, sim.AgentPosition(i, f + 1));
    if (!Same(v, sim.AgentVelocity(i, f + 1)))
      return Describe("velocity", i, v, sim.AgentVelocity(i, f + 1));
    if (!Same(h, sim.AgentForward(i, f + 1)))
      return Describe("heading", i, h, sim.AgentForward(i, f + 1));
    const float speed = static_cast<hostsim::HostNode*>(sim.AgentNode(i))->Agent()->speed;
    if (!Same(a.nspeed[i], speed))
      return Describe("speed", i, Point3(a.nspeed[i], 0, 0), Point3(speed, 0, 0));
  }
  return "";
}

const std::string& StepArithmeticCheck(SimScene& s) {
  if (!s.arithmeticChecked) {
    s.arithmeticCheck = CheckStepArithmetic(s);
    s.arithmeticChecked = true;
  }
  return s.arithmeticCheck;
}

void TakePursuers(SimScene& s) {
  hostsim::Simulation& sim = *s.sim;
  PursuitAgents& p = s.pursuers;
  const int n = sim.AgentCount();
  const int b = sim.AgentBehaviors(0).front().behavior;
  p.behavior = sim.Behaviors()[b].behavior;
  p.target = hostsim::FollowedNode(sim.Behaviors()[b], 0);
  p.t = (sim.Frame() - 1) * kFrame;
  p.motion = MotionOf(p.behavior);
  p.agents.resize(n);
  p.arrays.Resize(n);
  for (int i = 0; i < n; ++i) {
    p.agents[i] = sim.AgentNode(i);
    const hostsim::StandInAgent& a = *static_cast<hostsim::HostNode*>(sim.AgentNode(i))->Agent();
    p.arrays.ax[i] = a.position.x;
    p.arrays.ay[i] = a.position.y;
    p.arrays.az[i] = a.position.z;
    p.arrays.vx[i] = a.velocity.x;
    p.arrays.vy[i] = a.velocity.y;
    p.arrays.vz[i] = a.velocity.z;
    p.arrays.speed[i] = a.speed;
    p.arrays.speedLimit[i] = a.speedLimit;
  }
}

}  // namespace bench

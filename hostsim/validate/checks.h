// What the validator's checks share: the checks themselves, a small
// deterministic random source, the rig of nodes and agents that the checks
// drive a behavior with, the fixture that opens a check, and comparisons of
// saved blocks. Private to the validator (the sources beside this header) and
// its tests.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "host.h"
#include "hostsim/core/loader.h"
#include "hostsim/core/panel_host.h"
#include "hostsim/core/paramblock_host.h"
#include "hostsim/core/scene.h"
#include "hostsim/sim/fp_control.h"
#include "hostsim/sim/process_state.h"
#include "hostsim/validate/validate.h"

namespace hostsim::validate {

// ---- the checks ----
Outcome CheckLoadCycles(const CheckContext& c);
Outcome CheckExports(const CheckContext& c);
Outcome CheckMissingResource(const CheckContext& c);
Outcome CheckDescriptor(const CheckContext& c);
Outcome CheckInstances(const CheckContext& c);
Outcome CheckParameters(const CheckContext& c);
Outcome CheckSaveLoad(const CheckContext& c);
Outcome CheckReferences(const CheckContext& c);
Outcome CheckUndo(const CheckContext& c);
Outcome CheckAgents(const CheckContext& c);
Outcome CheckDeterminism(const CheckContext& c);
Outcome CheckAllocations(const CheckContext& c);
Outcome CheckHostThread(const CheckContext& c);
Outcome CheckFpEnvironment(const CheckContext& c);
Outcome CheckProcessState(const CheckContext& c);

inline Outcome Pass(std::string message = "") { return {Result::kPass, std::move(message)}; }
inline Outcome Warn(std::string message) { return {Result::kWarn, std::move(message)}; }
inline Outcome Fail(std::string message) { return {Result::kFail, std::move(message)}; }

// ---- random numbers: the same sequence for a seed on every machine ----
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed ^ 0x9e3779b97f4a7c15ull) {}
  std::uint64_t Next();
  // [0, n)
  int Below(int n);
  // [lo, hi]
  float Uniform(float lo, float hi);
  bool Chance(double p);

 private:
  std::uint64_t state_;
};

// Mixes a name into a seed, so each check has its own stream.
std::uint64_t MixSeed(std::uint64_t seed, const std::string& name);

// ---- text ----
std::string Str(float v);  // shortest text that reads back as v
std::string Str(const Point3& p);
// A count before and after.
struct CountChange {
  const char* what;
  int was, is;
};
// "what was -> is" for each count that changed, joined by commas; empty when none did.
std::string ChangedCounts(std::initializer_list<CountChange> counts);

// ---- the plug-in under test, loaded ----
class LoadedModule {
 public:
  LoadedModule() = default;
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  bool Load(const std::string& path, std::string& error);
  void Unload();
  bool ok() const { return loaded_; }
  Plugin& plugin() { return plugin_; }
  // The first behavior class of the module, or null.
  ClassDesc2* Desc() const;
  // A raw export of the module, or null.
  void* Symbol(const char* name) const;

 private:
  Plugin plugin_;
  bool loaded_ = false;
};

// A behavior of the class under test, or null with `error` set.
BaseBehavior* CreateBehavior(ClassDesc2* cd, std::string& error);
HostParamBlock* BlockOf(BaseBehavior* b);

// ---- saved blocks ----
// The first difference between two saved forms, by parameter; empty when equal.
// Floats compare bit for bit; nodes by pointer, or by name when `byName`.
std::string FirstDifference(const std::vector<SavedParam>& a, const std::vector<SavedParam>& b,
                            ParamBlockDesc2* desc, bool byName = false);
std::string ParamLabel(ParamBlockDesc2* desc, ParamID id);

// ---- a scene to drive a behavior in ----
// Agents with their own agent interface, a moving node for the behavior to
// follow and a still one. Node parameters of the block are pointed at the
// mover, node tables at the agents, every other table gets as many entries.
struct AgentState {
  Point3 position, velocity;
  float speed = 0.0f, speedLimit = 1.0f, accelLimit = 0.1f;
  int canDraw = 1;
};

class CheckedAgent;

struct Rig {
  std::vector<HostNode*> agents;
  HostNode* mover = nullptr;  // keyed: moves along a curve
  HostNode* still = nullptr;
  bool standIn = false;  // agents are the stand-in host's own (for the simulation)
  // Makes the nodes in the process's scene (cleared first), deterministic for a seed.
  void Build(std::uint64_t seed, int agentCount, bool standInAgents = false);
  void Clear();
  CheckedAgent* AgentOf(int i) const;
  // Points the block's node parameters and tables at the rig (see above).
  void Wire(HostParamBlock* block, Rng& rng) const;
};

// What the validator's own agent interface saw.
class CheckedAgent : public AgentInterface {
 public:
  AgentState state;
  int simulating = 0;
  int drawCalls = 0;
  // Set by the host-thread check: calls must come on this thread and inside a call into the
  // plug-in.
  bool checkThread = false;

  int IsSimulating() override;
  Point3 GetPosition() override;
  Point3 GetVelocity() override;
  float GetSpeed() override;
  float GetSpeedLimit(TimeValue t) override;
  float GetAccelLimit(TimeValue t) override;
  int CanDraw() override;
  void DrawVector(Point3* from, Point3* to, Point3 colour, int kind) override;
  void DrawSphere(Point3* centre, float radius, Point3 colour) override;
  Matrix3 GetSimTransform(SceneNode* node, TimeValue t) override;

  // Draw calls of the latest ComputeSteering: kind (0 sphere, 1 vector), points, radius, colour.
  struct Draw {
    int kind;
    Point3 a, b, colour;
    float radius;
  };
  Draw draws[8];
  int drawCount = 0;

 private:
  void Touch(const char* what);
};

class CheckedAgentObject : public Object {
 public:
  Class_ID ClassIdentifier() override { return AGENT_CLASS_ID; }
  void* FindInterface(DWORD id) override;
  CheckedAgent agent;
};

// A viewport that keeps a few numbers of what it was asked to draw and allocates nothing.
class CountingViewport : public ViewExp, public GraphicsWindow {
 public:
  GraphicsWindow* getGW() override { return this; }
  void setTransform(const Matrix3& m) override;
  void setColor(int kind, float r, float g, float b) override;
  void polyline(int ct, Point3* xyz, Point3* rgb, int closed, int* edgeFlags) override;
  int calls = 0;
  int points = 0;
  bool finite = true;
  double sum = 0.0;  // of every coordinate drawn, to compare two drawings
  bool checkThread = false;
};

// One steering call's outcome.
struct SteerResult {
  int bits = 0;
  SteeringRequest request{};
};
// Sets the agent to `s`, calls ComputeSteering and returns what it wrote.
SteerResult Steer(BaseBehavior* b, HostNode* agentNode, const AgentState& s, TimeValue t,
                  float weight, int display = 1);
// Empty when the fields that `bits` names are finite and the force is no
// longer than speedLimit x weight (within rounding); else what is wrong.
std::string RequestProblem(const SteerResult& r, float speedLimit, float weight);

// ---- the opening of a check ----
// What a check asks its fixture for; each part needs the ones before it.
struct FixtureParts {
  int agents = 0;         // the rig's agents; 0: no rig
  bool behavior = false;  // one behavior of the class under test
  bool wire = false;      // its block pointed at the rig (Rig::Wire)
  // Loads inside a guarded call of this name (PluginCall), for the checks that watch loading.
  const char* loadCall = nullptr;
};

// What a check starts from, made in this order: the plug-in under test loaded; the rig built for
// the check's seed, with the random stream of that seed; one behavior of the class under test,
// its block wired to the rig. The behavior is destroyed when the fixture ends, before the module
// unloads.
class Fixture {
 public:
  explicit Fixture(const CheckContext& c) : context(c), rng(c.seed) {}
  ~Fixture() { Destroy(); }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;
  // Loads, builds and makes what `parts` names; false with `error` set.
  bool Open(const FixtureParts& parts);
  bool Load(const char* call = nullptr);
  // The rig afresh (the scene cleared first) and the random stream back at the check's seed.
  void Build(int agents, bool standInAgents = false);
  // A behavior of the module's first behavior class, in place of one made before; with `wire`,
  // its block is wired to the rig. False with `error` set.
  bool Create(bool wire);
  // Destroys the behavior now, if there is one.
  void Destroy();

  const CheckContext& context;
  LoadedModule module;
  Rig rig;
  Rng rng;
  ClassDesc2* cd = nullptr;  // the class Create made the behavior of
  BaseBehavior* b = nullptr;
  HostParamBlock* block = nullptr;
  ParamBlockDesc2* desc = nullptr;
  std::string error;
};

// ---- the host's thread ----
// Calls into the plug-in made by the validator go through this guard: they
// must come on the host's thread, and not while another one is running on another thread.
// Each must also leave the floating-point control state and the process's state (locale, working
// folder, signal handling) as it found them; the guard notes the first that does not and puts
// the host's back, so that the check goes on as the host would. Loading and unloading the module
// (LoadedModule) do the same for the process's state.
class PluginCall {
 public:
  explicit PluginCall(const char* what);
  ~PluginCall();
  PluginCall(const PluginCall&) = delete;
  PluginCall& operator=(const PluginCall&) = delete;

 private:
  const char* what_;
  FpControl fp_;
  ProcessState process_;
};
void SetHostThread();  // the calling thread is the host's from now on
// Depth of the validator's calls into the plug-in now running; 0 outside them.
int PluginCallDepth();
// The first breach seen, or empty.
const std::string& ThreadViolation();
void NoteThreadViolation(const std::string& what);
bool OnHostThread();
// The first call that left the floating-point control state changed, or empty; reset by
// SetHostThread.
const std::string& FpViolation();
void NoteFpViolation(const std::string& what);
// When the floating-point control state is no longer `was`: notes that `what` left it changed,
// and puts it back.
void RestoreFpNotingChange(const FpControl& was, const std::string& what);
// The same for the process's state: the first change, or empty; reset by SetHostThread.
const std::string& ProcessViolation();
void RestoreProcessNotingChange(const ProcessState& was, const std::string& what);

// Every kind of call the host makes into a behavior, `rounds` times over: creation, panel
// actions, the colour-change notification, twenty steps of tracking, steering and drawing,
// duplication and deletion. `phase` is told when each part is done and ends the work after
// the round by returning false. False with `error` when no behavior could be made.
bool WorkEveryCall(ClassDesc2* cd, const Rig& rig, Rng& rng, CountingViewport& vp, int rounds,
                   int& calls, const std::function<bool(const char*)>& phase, std::string& error);

// The agents check's calls, in its order and as many, made whatever they return: a behavior of
// the fixture's class wired to its rig (two agents or more), the edge states, the random states,
// the time-line sweep and the long run, then its destruction. `phase` is told when each part is
// done and ends the work by returning false. Adds the calls made to `calls`; false with the
// fixture's error when no behavior could be made.
bool WorkLikeTheAgentsCheck(Fixture& f, int& calls, const std::function<bool(const char*)>& phase);

// ---- parameters and panels ----
// Random values for every parameter, by type; nodes from the rig.
void RandomizeParams(HostParamBlock* block, Rng& rng, const Rig& rig);
// Changes one parameter to a value it does not hold; its label, empty when none could change.
std::string ChangeOneParam(HostParamBlock* block, Rng& rng, const Rig& rig);
// Opens the behavior's panel as the host does; null when none opens.
HeadlessPanel* OpenBehaviorPanel(BaseBehavior* b);
void CloseBehaviorPanel(BaseBehavior* b);
// The controls of the behavior's dialog that an animator can work.
struct PanelControl {
  enum Kind { kSpinner, kCheck, kColour, kPick, kPush } kind;
  int id = 0;
  const ParamDef* def = nullptr;  // null for a push button
};
std::vector<PanelControl> PanelControls(ClassDesc2* cd, ParamBlockDesc2* desc);
// One random action on `control` (push buttons: a random select-by-name answer is queued first).
void RandomPanelAction(HeadlessPanel* panel, const PanelControl& control, Rng& rng, const Rig& rig);

// ---- files ----
bool ReadFile(const std::string& path, std::string& out);
bool WriteFile(const std::string& path, const std::string& data);
// Copies the plug-in, and with `withResources` every ".str" beside it, into `folder`;
// returns the copy's path, empty on failure.
std::string CopyPlugin(const std::string& plugin, const std::string& folder, bool withResources);

}  // namespace hostsim::validate

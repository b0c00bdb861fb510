// What the validator's checks share: random numbers, the loaded module, the
// rig of nodes and agents, the fixture each check opens with, comparisons of
// saved blocks, the host's thread, process counts and files.
#include <dlfcn.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "checks.h"
#include "hostsim/core/module_registry.h"
#include "hostsim/core/vector_math.h"

namespace hostsim::validate {

// ---------------------------------------------------------------- random numbers

std::uint64_t Rng::Next() {
  // splitmix64: small, fast, and the same everywhere.
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
  // Mixing works on the copy z. state_ itself only steps by a fixed odd amount, so it passes
  // through every 64-bit value before repeating.
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Gives 0 to n - 1. For n of 0 or less it returns 0 without drawing, so the sequence does not move
// and there is no division by zero.
int Rng::Below(int n) {
  return n <= 0 ? 0 : static_cast<int>(Next() % static_cast<std::uint64_t>(n));
}

// The top 53 bits over 2^53 give u from 0 up to but not including 1, each step exact in a double.
// If lo is above hi, the clamp makes the result hi.
float Rng::Uniform(float lo, float hi) {
  const double u = static_cast<double>(Next() >> 11) / 9007199254740992.0;
  const float v = static_cast<float>(lo + (static_cast<double>(hi) - lo) * u);
  // Rounding to float can leave the half-open range: with lo 0 and hi 1, a u just under 1 becomes
  // exactly 1.0f. The clamp keeps such rounding from ever passing either bound.
  return std::min(std::max(v, lo), hi);
}

// u stays below 1, so p of 1 or more is true every time and p of 0 or less is false every time.
// One number is drawn in either case.
bool Rng::Chance(double p) { return static_cast<double>(Next() >> 11) / 9007199254740992.0 < p; }

// Xors in each byte and then multiplies, so the order of the letters counts, and the seed is
// folded in last. One run seed thus gives each name its own repeatable sequence. Reading bytes as
// unsigned gives the same result whether plain char is signed or not.
std::uint64_t MixSeed(std::uint64_t seed, const std::string& name) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char ch : name) h = (h ^ ch) * 1099511628211ull;
  return seed ^ h;
}

std::string Str(float v) {
  // The shortest text that reads back as v, whatever the locale.
  char buffer[32];
  // to_chars writes no terminating zero, so the string is built from the end pointer it returns.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, r.ptr);
}

std::string Str(const Point3& p) {
  return "(" + Str(p.x) + ", " + Str(p.y) + ", " + Str(p.z) + ")";
}

// Lists only the counts that moved, so an empty result means no change. Files 3 to 4 with threads
// 2 to 2 gives "files 3 -> 4".
std::string ChangedCounts(std::initializer_list<CountChange> counts) {
  std::string s;
  for (const CountChange& c : counts)
    if (c.was != c.is)
      s += (s.empty() ? "" : ", ") + std::string(c.what) + " " + std::to_string(c.was) + " -> " +
           std::to_string(c.is);
  return s;
}

// ---------------------------------------------------------------- the module

LoadedModule::~LoadedModule() { Unload(); }

// Drops any module already held, so one object never holds two. The process state is restored
// whether or not loading worked, since initialisers may have run before a failure.
bool LoadedModule::Load(const std::string& path, std::string& error) {
  Unload();
  const ProcessState before;
  loaded_ = LoadPlugin(path, plugin_, error);
  RestoreProcessNotingChange(before, "loading the plug-in (static initialisation and DllMain)");
  return loaded_;
}

// Does nothing when no module is loaded, so Load and the destructor can both call it freely. The
// state is taken before the plug-in's closing code runs, so changes made there are noted and
// undone too.
void LoadedModule::Unload() {
  if (!loaded_) return;
  const ProcessState before;
  UnloadPlugin(plugin_);
  loaded_ = false;
  RestoreProcessNotingChange(before, "unloading the plug-in (DllMain and static destruction)");
}

// Picks the first behavior class in the module's list and skips null entries. The downcast has no
// runtime check: it relies on behavior classes being described by a ClassDesc2.
ClassDesc2* LoadedModule::Desc() const {
  if (!loaded_) return nullptr;
  for (ClassDesc* cd : plugin_.classes)
    if (cd && cd->SuperClassIdentifier() == BEHAVIOR_SUPER_CLASS_ID)
      return static_cast<ClassDesc2*>(cd);
  return nullptr;
}

// Null covers three cases: no module loaded, a module without a dl handle, and a name the library
// does not export.
void* LoadedModule::Symbol(const char* name) const {
  Module* m = loaded_ ? ModuleOf(plugin_.handle) : nullptr;
  return m && m->dl ? dlsym(m->dl, name) : nullptr;
}

// On success the caller holds the behavior and must end it with DestroySelf. On each failure error
// is set, and an object already made is destroyed here, so nothing is left to release.
BaseBehavior* CreateBehavior(ClassDesc2* cd, std::string& error) {
  if (!cd) {
    error = "the module offers no behavior class (super class 512)";
    return nullptr;
  }
  Animatable* made = nullptr;
  {
    // The inner scope ends the call before the result is examined, so the host goes on with its
    // own floating-point and process state.
    PluginCall call("CreateInstance");
    made = cd->CreateInstance(FALSE);
  }
  if (!made) {
    error = "CreateInstance returned null";
    return nullptr;
  }
  auto* b = dynamic_cast<BaseBehavior*>(made);
  if (!b) {
    error = "CreateInstance made an object that is not a behavior";
    made->DestroySelf();
    return nullptr;
  }
  // Checked here so that later users, such as Fixture::Create, can use the block without a null
  // test.
  if (!BlockOf(b)) {
    error = "the new behavior has no parameter block of the host's at index 0";
    b->DestroySelf();
    return nullptr;
  }
  return b;
}

HostParamBlock* BlockOf(BaseBehavior* b) {
  return b ? dynamic_cast<HostParamBlock*>(b->ParamBlockAt(0)) : nullptr;
}

// ---------------------------------------------------------------- saved blocks

std::string ParamLabel(ParamBlockDesc2* desc, ParamID id) {
  const ParamDef* d = desc ? desc->ParamByID(id) : nullptr;
  std::string name = d && d->internalName ? d->internalName : "";
  return "parameter " + std::to_string(id) + (name.empty() ? "" : " (" + name + ")");
}

namespace {

// Compares the bytes, not the numbers: a NaN matches the same NaN, while 0.0 and -0.0 differ. The
// == operator would answer the other way in both cases.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string ValueText(const StoredValue& v, ParamType base) {
  switch (base) {
    case TYPE_FLOAT:
      return Str(v.f);
    case TYPE_INT:
    case TYPE_BOOL:
      return std::to_string(v.i);
    case TYPE_RGBA:
    case TYPE_POINT3:
      return Str(v.p);
    case TYPE_STRING:
      return "\"" + v.s + "\"";
    case TYPE_INODE:
      return v.node ? std::string("node \"") + v.node->NameOfNode() + "\"" : "no node";
    default:
      return "?";
  }
}

// byName is for two forms whose nodes are separate objects: there the pointers differ even when
// the nodes correspond, so the names decide.
bool SameValue(const StoredValue& a, const StoredValue& b, ParamType base, bool byName) {
  switch (base) {
    case TYPE_FLOAT:
      return SameBits(a.f, b.f);
    case TYPE_INT:
    case TYPE_BOOL:
      return a.i == b.i;
    case TYPE_RGBA:
    case TYPE_POINT3:
      return SameBits(a.p.x, b.p.x) && SameBits(a.p.y, b.p.y) && SameBits(a.p.z, b.p.z);
    case TYPE_STRING:
      return a.s == b.s;
    case TYPE_INODE:
      if (!byName) return a.node == b.node;
      // With a null on either side, the values match only if both are null. This also keeps null
      // nodes away from the name comparison below.
      if (!a.node || !b.node) return a.node == b.node;
      return std::strcmp(a.node->NameOfNode(), b.node->NameOfNode()) == 0;
    default:
      return true;
  }
}

}  // namespace

// Compares by position and stops at the first mismatch, going from id to type, values and then
// keys. An empty string means the forms agree. Each size test comes before the loop that depends
// on it, so an index valid in one list is valid in the other.
std::string FirstDifference(const std::vector<SavedParam>& a, const std::vector<SavedParam>& b,
                            ParamBlockDesc2* desc, bool byName) {
  if (a.size() != b.size())
    return "the saved forms hold " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
           " parameters";
  for (size_t i = 0; i < a.size(); ++i) {
    const SavedParam& p = a[i];
    const SavedParam& q = b[i];
    const std::string label = ParamLabel(desc, p.id);
    if (p.id != q.id)
      return "entry " + std::to_string(i) + " of the saved forms: " + label + " vs " +
             ParamLabel(desc, q.id);
    if (p.type != q.type)
      return label + ": type " + std::to_string(p.type) + " vs " + std::to_string(q.type);
    // A table's type is its element type with the TYPE_TAB flag added. The flag is removed to
    // choose how entries are compared, and kept in table to decide whether the message names an
    // entry.
    const ParamType base = p.type & ~TYPE_TAB;
    const bool table = (p.type & TYPE_TAB) != 0;
    if (p.values.size() != q.values.size())
      return label + ": " + std::to_string(p.values.size()) + " vs " +
             std::to_string(q.values.size()) + " entries";
    for (size_t k = 0; k < p.values.size(); ++k) {
      if (SameValue(p.values[k], q.values[k], base, byName)) continue;
      return label + (table ? ", entry " + std::to_string(k) : std::string()) + ": " +
             ValueText(p.values[k], base) + " vs " + ValueText(q.values[k], base);
    }
    if (p.keys.size() != q.keys.size())
      return label + ": " + std::to_string(p.keys.size()) + " vs " + std::to_string(q.keys.size()) +
             " keys";
    for (size_t k = 0; k < p.keys.size(); ++k) {
      // Key times must be equal and key values must match bit for bit, with no tolerance.
      if (p.keys[k].t == q.keys[k].t && SameBits(p.keys[k].v, q.keys[k].v)) continue;
      return label + ", key " + std::to_string(k) + ": " + Str(p.keys[k].v) + " at tick " +
             std::to_string(p.keys[k].t) + " vs " + Str(q.keys[k].v) + " at tick " +
             std::to_string(q.keys[k].t);
    }
  }
  return "";
}

// ---------------------------------------------------------------- the host's thread

namespace {

// Until SetHostThread runs, this holds the id of no thread, so OnHostThread is false everywhere.
std::thread::id hostThread;
// Number of PluginCall objects now open. It is atomic because a PluginCall made off the host's
// thread is reported but still counted.
std::atomic<int> callDepth{0};
std::atomic<bool> violated{false};
// Written only by the thread that turns violated from false to true.
std::string violation;
std::string fpViolation;
std::string processViolation;

}  // namespace

// Makes the calling thread the host's and forgets earlier violations. No PluginCall may be open at
// this point: its destructor would take the reset depth to -1, and the tests for depth 0 would
// then miss calls made outside.
void SetHostThread() {
  hostThread = std::this_thread::get_id();
  callDepth = 0;
  violated = false;
  violation.clear();
  fpViolation.clear();
  processViolation.clear();
}

const std::string& ProcessViolation() { return processViolation; }

// The state is put back every time, but only the first change is kept, so the message names the
// earliest call that caused one.
void RestoreProcessNotingChange(const ProcessState& was, const std::string& what) {
  const std::string changes = was.Restore();
  if (!changes.empty() && processViolation.empty())
    processViolation = what + " left the process changed: " + changes;
}

const std::string& FpViolation() { return fpViolation; }

void NoteFpViolation(const std::string& what) {
  if (fpViolation.empty()) fpViolation = what;
}

bool OnHostThread() { return std::this_thread::get_id() == hostThread; }

int PluginCallDepth() { return callDepth.load(); }

const std::string& ThreadViolation() { return violation; }

// The exchange succeeds for one thread only, so two threads reporting at once cannot both write
// the string. Later reports are dropped until SetHostThread resets the flag.
void NoteThreadViolation(const std::string& what) {
  bool expected = false;
  if (violated.compare_exchange_strong(expected, true)) violation = what;
}

// The floating-point state is read in the initialiser list, before the plug-in can run. A call
// from the wrong thread is noted but not stopped.
PluginCall::PluginCall(const char* what) : what_(what), fp_(ReadFpControl()) {
  if (!OnHostThread()) NoteThreadViolation(std::string(what) + " was called off the host's thread");
  ++callDepth;
}

// The change is described before it is undone, since the description needs both states. Restoring
// keeps one call's rounding or exception settings from affecting the next.
void RestoreFpNotingChange(const FpControl& was, const std::string& what) {
  const FpControl now = ReadFpControl();
  if (now == was) return;
  NoteFpViolation(what +
                  " left the floating-point environment changed: " + DescribeFpChange(was, now));
  SetFpControl(was);
}

// Runs when the plug-in's call leaves by an exception that is caught further up as well, so the
// depth and both states are still put back.
PluginCall::~PluginCall() {
  --callDepth;
  RestoreFpNotingChange(fp_, what_);
  RestoreProcessNotingChange(process_, what_);
}

// ---------------------------------------------------------------- agents and viewport

void CheckedAgent::Touch(const char* what) {
  // The thread is tested before the depth. A worker may reach the agent while the host's thread is
  // inside a call; the depth is then above 0, and the depth test alone would let it pass.
  if (!checkThread) return;
  if (!OnHostThread())
    NoteThreadViolation(std::string("the plug-in called the agent interface's ") + what +
                        " off the host's thread");
  else if (PluginCallDepth() == 0)
    NoteThreadViolation(std::string("the plug-in called the agent interface's ") + what +
                        " outside any call of the host into it");
}

// Like the other accessors, it reports through Touch first and then answers from a plain field.
// This flag lies outside state, so Steer does not replace it.
int CheckedAgent::IsSimulating() {
  Touch("IsSimulating");
  return simulating;
}
Point3 CheckedAgent::GetPosition() {
  Touch("GetPosition");
  return state.position;
}
Point3 CheckedAgent::GetVelocity() {
  Touch("GetVelocity");
  return state.velocity;
}
float CheckedAgent::GetSpeed() {
  Touch("GetSpeed");
  return state.speed;
}
float CheckedAgent::GetSpeedLimit(TimeValue) {
  Touch("GetSpeedLimit");
  return state.speedLimit;
}
float CheckedAgent::GetAccelLimit(TimeValue) {
  Touch("GetAccelLimit");
  return state.accelLimit;
}
int CheckedAgent::CanDraw() {
  Touch("CanDraw");
  return state.canDraw;
}
// drawCalls counts every request, while draws keeps the first eight in detail. The leading 1 marks
// a vector and 0 a sphere. A null end point is stored as a default Point3.
void CheckedAgent::DrawVector(Point3* from, Point3* to, Point3 colour, int) {
  Touch("DrawVector");
  ++drawCalls;
  if (drawCount < 8)
    draws[drawCount++] = {1, from ? *from : Point3(), to ? *to : Point3(), colour, 0.0f};
}
void CheckedAgent::DrawSphere(Point3* centre, float radius, Point3 colour) {
  Touch("DrawSphere");
  ++drawCalls;
  if (drawCount < 8)
    draws[drawCount++] = {0, centre ? *centre : Point3(), Point3(), colour, radius};
}
Matrix3 CheckedAgent::GetSimTransform(SceneNode* node, TimeValue t) {
  Touch("GetSimTransform");
  return node ? node->NodeWorldTransform(t) : Matrix3();
}

// The cast to AgentInterface must come before the conversion to void*: a caller can only cast back
// to that type, and the base may lie at another address than the object. The pointer leads into
// this object and lasts no longer than it.
void* CheckedAgentObject::FindInterface(DWORD id) {
  return id == AGENT_INTERFACE_ID ? static_cast<AgentInterface*>(&agent) : nullptr;
}

namespace {

// Applies the same rule as CheckedAgent::Touch to drawing: on the host's thread and inside a
// PluginCall.
void NoteViewport(CountingViewport& v, const char* what) {
  if (!v.checkThread) return;
  if (!OnHostThread())
    NoteThreadViolation(std::string("the plug-in drew (") + what + ") off the host's thread");
  else if (PluginCallDepth() == 0)
    NoteThreadViolation(std::string("the plug-in drew (") + what +
                        ") outside any call of the host into it");
}

}  // namespace

void CountingViewport::setTransform(const Matrix3& m) {
  NoteViewport(*this, "setTransform");
  ++calls;
  for (const Point3& r : m.m) {
    // Once false, finite stays false, so one bad number among many calls is still seen afterwards.
    finite = finite && Finite(r);
    sum += static_cast<double>(r.x) + r.y + r.z;
  }
}

void CountingViewport::setColor(int, float r, float g, float b) {
  NoteViewport(*this, "setColor");
  ++calls;
  sum += static_cast<double>(r) + g + b;
}

void CountingViewport::polyline(int ct, Point3* xyz, Point3*, int, int*) {
  NoteViewport(*this, "polyline");
  ++calls;
  // An empty or null line still counts as a call but adds no points.
  if (!xyz || ct <= 0) return;
  points += ct;
  for (int i = 0; i < ct; ++i) {
    finite = finite && Finite(xyz[i]);
    sum += static_cast<double>(xyz[i].x) + xyz[i].y + xyz[i].z;
  }
}

// ---------------------------------------------------------------- the rig

void Rig::Build(std::uint64_t seed, int agentCount, bool standInAgents) {
  // The scene is shared, so nodes of an earlier rig must go first. Everything random then comes
  // from one generator started at seed, so equal arguments draw the same sequence.
  Clear();
  Rng rng(seed);
  standIn = standInAgents;
  for (int i = 0; i < agentCount; ++i) {
    const std::string name = "agent" + std::to_string(i);
    HostNode* n = standIn ? Scene::Current().CreateAgentNode(name)
                          : Scene::Current().CreateNode(name, new CheckedAgentObject());
    const Point3 p(rng.Uniform(-20, 20), rng.Uniform(-20, 20), rng.Uniform(-2, 2));
    n->SetTransform(TransMatrix(p));
    if (CheckedAgent* a = AgentOf(i)) {
      a->state.position = p;
    } else if (StandInAgent* s = n->Agent()) {
      s->position = p;
      s->speedLimit = rng.Uniform(0.5f, 2.0f);
      s->accelLimit = rng.Uniform(0.05f, 0.3f);
    }
    agents.push_back(n);
  }
  mover = Scene::Current().CreateNode("mover");
  std::vector<TransformKey> keys;
  // Thirteen keys, at frames 0, 10 and so on to 120, with rotation about z only.
  for (int k = 0; k <= 12; ++k) {
    TransformKey key;
    key.frame = k * 10;
    key.position = Point3(rng.Uniform(-30, 30), rng.Uniform(-30, 30), rng.Uniform(-3, 3));
    key.rotation = Point3(0, 0, rng.Uniform(-180, 180));
    keys.push_back(key);
  }
  mover->SetKeys(keys);
  still = Scene::Current().CreateNode("still");
  still->SetTransform(TransMatrix(Point3(rng.Uniform(-10, 10), rng.Uniform(-10, 10), 0)));
}

// The rig's pointers are dropped together with the scene's nodes, so none is left pointing at a
// node that has been cleared.
void Rig::Clear() {
  Scene::Current().Clear();
  agents.clear();
  mover = still = nullptr;
}

CheckedAgent* Rig::AgentOf(int i) const {
  if (i < 0 || i >= static_cast<int>(agents.size())) return nullptr;
  auto* o = dynamic_cast<CheckedAgentObject*>(agents[i]->ObjectOfNode());
  return o ? &o->agent : nullptr;
}

// Gives the parameters inputs that fit the rig. A single node parameter gets the mover, a node
// table gets all the agents, and other tables get one random entry per agent. Other single
// parameters keep their values.
void Rig::Wire(HostParamBlock* block, Rng& rng) const {
  ParamBlockDesc2* desc = block ? block->BlockDesc() : nullptr;
  if (!desc) return;
  const int n = static_cast<int>(agents.size());
  // AppendEntries needs an array of SceneNode pointers. An array of HostNode pointers cannot stand
  // in for one, so each is converted here.
  std::vector<SceneNode*> nodes(agents.begin(), agents.end());
  for (int i = 0; i < desc->Count(); ++i) {
    const ParamDef& d = *desc->ParamAt(i);
    const ParamType base = d.type & ~TYPE_TAB;
    if (!(d.type & TYPE_TAB)) {
      if (base == TYPE_INODE) block->WriteValue(d.id, 0, static_cast<SceneNode*>(mover), 0);
      continue;
    }
    // Emptied first because AppendEntries adds to what is there: wiring the same block twice would
    // otherwise list each agent twice.
    block->SetTableCount(d.id, 0);
    if (base == TYPE_INODE) {
      if (n > 0) block->AppendEntries(d.id, n, nodes.data(), 0);
      continue;
    }
    block->SetTableCount(d.id, n);
    for (int k = 0; k < n; ++k) {
      switch (base) {
        case TYPE_FLOAT: {
          // Values span at most 10 from the low end: a range of 0 to 100 draws from 0 to 10, and 0
          // to 1 is used whole. Without a range it is -5 to 5.
          const float lo = d.hasRange ? d.rangeLow : -5.0f, hi = d.hasRange ? d.rangeHigh : 5.0f;
          block->WriteValue(d.id, 0, rng.Uniform(lo, std::min(hi, lo + 10.0f)), k);
          break;
        }
        case TYPE_INT:
        case TYPE_BOOL:
          block->WriteValue(d.id, 0, rng.Below(2), k);
          break;
        case TYPE_RGBA:
          block->WriteValue(d.id, 0,
                            Point3(rng.Uniform(0, 1), rng.Uniform(0, 1), rng.Uniform(0, 1)), k);
          break;
        case TYPE_POINT3:
          block->WriteValue(d.id, 0,
                            Point3(rng.Uniform(-5, 5), rng.Uniform(-5, 5), rng.Uniform(-5, 5)), k);
          break;
        case TYPE_STRING:
          block->WriteValue(d.id, 0, "entry", k);
          break;
        default:
          break;
      }
    }
  }
}

// ---------------------------------------------------------------- the opening of a check

bool Fixture::Open(const FixtureParts& parts) {
  // The order matters: creation needs the class from the loaded module, and wiring needs the nodes
  // that Build makes. The first failing step ends the opening with its reason in error.
  if (!Load(parts.loadCall)) return false;
  if (parts.agents > 0) Build(parts.agents);
  return !parts.behavior || Create(parts.wire);
}

bool Fixture::Load(const char* call) {
  // With a name, the whole load counts as a plug-in call, so static initialisers run at a depth
  // above 0 and their floating-point changes are noted. The optional lets the guard outlive the if
  // and close as the function returns.
  std::optional<PluginCall> guard;
  if (call) guard.emplace(call);
  return module.Load(context.plugin, error);
}

void Fixture::Build(int agents, bool standInAgents) {
  rig.Build(context.seed, agents, standInAgents);
  // Wiring draws from this generator, not the one inside the rig, so its values do not shift with
  // the number of agents built.
  rng = Rng(context.seed);
}

// Replaces any earlier behavior. If creation fails, b, block and desc stay null and error tells
// why.
bool Fixture::Create(bool wire) {
  Destroy();
  cd = module.Desc();
  b = CreateBehavior(cd, error);
  if (!b) return false;
  block = BlockOf(b);
  desc = block->BlockDesc();
  if (wire) rig.Wire(block, rng);
  return true;
}

// May be called repeatedly. DestroySelf runs the plug-in's code, so the module must still be
// loaded here. block and desc are cleared with b because they were reached through it.
void Fixture::Destroy() {
  if (b) b->DestroySelf();
  b = nullptr;
  block = nullptr;
  desc = nullptr;
}

SteerResult Steer(BaseBehavior* b, HostNode* agentNode, const AgentState& s, TimeValue t,
                  float weight, int display) {
  SteerResult r;
  auto* object = dynamic_cast<CheckedAgentObject*>(agentNode->ObjectOfNode());
  if (object) {
    object->agent.state = s;
    // Restarts the detailed record, so draws holds this call's drawing only. drawCalls keeps
    // running across calls.
    object->agent.drawCount = 0;
  }
  // The node is moved as well, so a behavior that reads the node's transform sees the same
  // position as one that asks the agent.
  agentNode->SetTransform(TransMatrix(s.position));
  // A pattern the behavior would not write, to see that a refusal leaves the request alone.
  std::memset(static_cast<void*>(&r.request), 0x5a, sizeof r.request);
  SteeringRequest request = r.request;
  {
    PluginCall call("ComputeSteering");
    r.bits = b->ComputeSteering(agentNode, t, 0, display, weight, &request);
  }
  r.request = request;
  return r;
}

// Returns an empty string when the result is acceptable. Only fields whose bit is set are
// examined, since the others may still hold the fill pattern from Steer.
std::string RequestProblem(const SteerResult& r, float speedLimit, float weight) {
  const SteeringRequest& q = r.request;
  if (r.bits == 0) {
    SteeringRequest pattern;
    std::memset(static_cast<void*>(&pattern), 0x5a, sizeof pattern);
    if (std::memcmp(&pattern, &q, sizeof q) != 0) return "returned 0 but wrote the request";
    return "";
  }
  if ((r.bits & STEER_FORCE) && !Finite(q.force)) return "force " + Str(q.force) + " is not finite";
  if ((r.bits & STEER_GOAL) && !Finite(q.goal)) return "goal " + Str(q.goal) + " is not finite";
  if ((r.bits & STEER_SPEED) && !std::isfinite(q.speed))
    return "speed " + Str(q.speed) + " is not finite";
  if ((r.bits & STEER_SPEED) && !std::isfinite(q.goalSpeed))
    return "goal speed " + Str(q.goalSpeed) + " is not finite";
  if (r.bits & STEER_FORCE) {
    const double len = LengthInDouble(q.force);
    // The small factor allows for float rounding. Speed limit 1.5 and weight 2 give a cap of
    // 3.00003, so a force 3.00001 long passes and one of 3.001 is reported.
    const double cap = static_cast<double>(speedLimit) * weight * (1.0 + 1e-5);
    if (len > cap)
      return "force " + Str(q.force) + " is " + std::to_string(len) +
             " long, more than speed limit " + Str(speedLimit) + " x weight " + Str(weight);
  }
  return "";
}

// ---------------------------------------------------------------- process counts and files

namespace {

// Uses the error_code forms, so nothing throws on a file error: a folder that cannot be opened
// counts as 0, and an error midway ends the count.
int CountEntries(const char* folder) {
  std::error_code ec;
  int n = 0;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    ++n;
  return n;
}

}  // namespace

// Includes the descriptor that the listing itself holds open. Each count carries the same extra
// one, so compare two counts and do not read one alone.
int OpenFileCount() { return CountEntries("/proc/self/fd"); }

int ThreadCount() { return CountEntries("/proc/self/task"); }

bool IsMapped(const std::string& file) {
  // The kernel shows the file's real path.
  std::error_code ec;
  // Works for a file that does not exist too. If the path cannot be resolved, the name is used as
  // given.
  auto real = std::filesystem::weakly_canonical(file, ec);
  const std::string path = ec ? file : real.string();
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // The path is the last field of a maps line, so only the end of the line is compared.
    if (line.size() >= path.size() &&
        line.compare(line.size() - path.size(), path.size(), path) == 0)
      return true;
  }
  return false;
}

// out is left alone when the file cannot be opened. An empty file succeeds and gives an empty
// string.
bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  if (!o) return false;
  o.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(o);
}

// Returns the path of the copy, which keeps the plug-in's file name, or an empty string if a copy
// fails. With withResources, the .str files beside the plug-in go along.
std::string CopyPlugin(const std::string& plugin, const std::string& folder, bool withResources) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path from(plugin);
  const fs::path to = fs::path(folder) / from.filename();
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return "";
  if (withResources) {
    for (fs::directory_iterator it(from.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->path().extension() != ".str") continue;
      // A separate code for the copy, because the loop condition reads ec for errors of the
      // listing.
      std::error_code copyEc;
      fs::copy_file(it->path(), fs::path(folder) / it->path().filename(),
                    fs::copy_options::overwrite_existing, copyEc);
      if (copyEc) return "";
    }
  }
  return to.string();
}

// ---------------------------------------------------------------- allocations

AllocationCounter& Allocations() {
  // Built on first use, so an allocation made during static initialisation already finds a working
  // counter.
  static AllocationCounter counter;
  return counter;
}

// Must not allocate while counting is on: called from operator new, it would then call itself
// without end.
void NoteAllocation(std::size_t size) {
  AllocationCounter& c = Allocations();
  if (!c.enabled) return;
  ++c.count;
  c.bytes += static_cast<long>(size);
}

// Finds out by trying: it switches counting on, makes one allocation and looks whether the count
// rose. Without a counting operator new, a count of zero would prove nothing.
bool AllocationCountingInstalled() {
  AllocationCounter& c = Allocations();
  const long before = c.count;
  const bool was = c.enabled;
  c.enabled = true;
  // Through a volatile pointer, so that the pair cannot be left out.
  void* (*volatile allocate)(std::size_t) = &::operator new;
  void (*volatile release)(void*) = &::operator delete;
  void* p = allocate(16);
  release(p);
  c.enabled = was;
  // Must be read before the next line puts the count back and takes the trial allocation out of
  // it.
  const bool counted = c.count > before;
  c.count = before;
  return counted;
}

}  // namespace hostsim::validate

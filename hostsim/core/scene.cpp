// The stand-in scene: nodes, their objects and transforms, and stand-in agents.
#include "hostsim/core/scene.h"

#include <algorithm>
#include <utility>

#include "hostsim/core/undo_stack.h"
#include "undo.h"

namespace hostsim {

namespace {

constexpr double kPi = 3.14159265358979323846;

float Lerp(float a, float b, double u) {
  // Exact at both ends: u = 0 gives a, u = 1 gives b.
  return static_cast<float>(static_cast<double>(a) * (1.0 - u) + static_cast<double>(b) * u);
}

Point3 Lerp(const Point3& a, const Point3& b, double u) {
  return {Lerp(a.x, b.x, u), Lerp(a.y, b.y, u), Lerp(a.z, b.z, u)};
}

float Radians(float degrees) { return static_cast<float>(degrees * (kPi / 180.0)); }

}  // namespace

// ---------------------------------------------------------------- objects

PlainObject::PlainObject(Class_ID cid) : cid_(cid) {}

void* AgentObject::FindInterface(DWORD id) {
  if (id == AGENT_INTERFACE_ID) return static_cast<AgentInterface*>(&agent);
  return nullptr;
}

// ---------------------------------------------------------------- stand-in agent

void StandInAgent::RecordCall(AgentCall::Kind kind, TimeValue t, SceneNode* node) {
  AgentCall c{};
  c.kind = kind;
  c.t = t;
  c.node = node;
  calls.push_back(c);
}

Point3 StandInAgent::RecordedPoint(AgentCall::Kind kind, const Point3& answer) {
  RecordCall(kind);
  return answer;
}

float StandInAgent::RecordedFloat(AgentCall::Kind kind, TimeValue t, float answer) {
  RecordCall(kind, t);
  return answer;
}

int StandInAgent::RecordedInt(AgentCall::Kind kind, int answer) {
  RecordCall(kind);
  return answer;
}

// Every answer is asked for every agent in every step: the record of a call
// is built only while calls are recorded, in a call the answer ends with.

int StandInAgent::IsSimulating() {
  if (RecordsAnswers()) [[unlikely]]
    return RecordedInt(AgentCall::kIsSimulating, simulating);
  return simulating;
}

Point3 StandInAgent::GetPosition() {
  if (RecordsAnswers()) [[unlikely]]
    return RecordedPoint(AgentCall::kGetPosition, position);
  // Built from its members, the answer is loaded into the return registers as floats; a copy of
  // the whole is moved through the stack.
  return Point3(position.x, position.y, position.z);
}

Point3 StandInAgent::GetVelocity() {
  if (RecordsAnswers()) [[unlikely]]
    return RecordedPoint(AgentCall::kGetVelocity, velocity);
  return Point3(velocity.x, velocity.y, velocity.z);
}

float StandInAgent::GetSpeed() {
  if (RecordsAnswers()) [[unlikely]]
    return RecordedFloat(AgentCall::kGetSpeed, 0, speed);
  return speed;
}

float StandInAgent::GetSpeedLimit(TimeValue t) {
  if (RecordsAnswers()) [[unlikely]]
    return RecordedFloat(AgentCall::kGetSpeedLimit, t, speedLimit);
  return speedLimit;
}

float StandInAgent::GetAccelLimit(TimeValue t) {
  if (RecordsAnswers()) [[unlikely]]
    return RecordedFloat(AgentCall::kGetAccelLimit, t, accelLimit);
  return accelLimit;
}

int StandInAgent::CanDraw() {
  if (RecordsAnswers()) [[unlikely]]
    return RecordedInt(AgentCall::kCanDraw, canDraw);
  return canDraw;
}

void StandInAgent::DrawVector(Point3* from, Point3* to, Point3 colour, int kind) {
  if (!recordCalls) return;
  AgentCall c{};
  c.kind = AgentCall::kDrawVector;
  if (from) c.a = *from;
  if (to) c.b = *to;
  c.colour = colour;
  c.arg = kind;
  calls.push_back(c);
}

void StandInAgent::DrawSphere(Point3* centre, float radius, Point3 colour) {
  if (!recordCalls) return;
  AgentCall c{};
  c.kind = AgentCall::kDrawSphere;
  if (centre) c.a = *centre;
  c.radius = radius;
  c.colour = colour;
  calls.push_back(c);
}

Matrix3 StandInAgent::GetSimTransform(SceneNode* node, TimeValue t) {
  if (RecordsAnswers()) [[unlikely]]
    RecordCall(AgentCall::kGetSimTransform, t, node);
  if (simTransform) return simTransform(node, t);
  return node ? node->NodeWorldTransform(t) : Matrix3();
}

// ---------------------------------------------------------------- nodes

Matrix3 ComposeTransform(const Point3& position, const Point3& rotationDeg, const Point3& scale) {
  return ScaleMatrix(scale) * RotateXMatrix(Radians(rotationDeg.x)) *
         RotateYMatrix(Radians(rotationDeg.y)) * RotateZMatrix(Radians(rotationDeg.z)) *
         TransMatrix(position);
}

HostNode::HostNode(std::string name, Object* object)
    : object_(object ? object : new PlainObject()), name_(std::move(name)) {}

HostNode::~HostNode() {
  // Leave the scene first, then tell the dependents while the node is whole,
  // so that they may still ask it its name.
  auto& nodes = Scene::Current().nodes_;
  if (!nodes.empty() && nodes.back() == this)
    nodes.pop_back();
  else
    nodes.erase(std::remove(nodes.begin(), nodes.end(), this), nodes.end());
  DetachDependents();
  Object* object = object_;
  object_ = nullptr;
  if (object) object->DestroySelf();
}

Class_ID HostNode::ClassIdentifier() { return Class_ID(0x1, 0); }

Matrix3 HostNode::NodeWorldTransform(TimeValue t, Interval* valid) {
  ++evaluations;
  if (recordEvaluations) evaluatedAt.push_back(t);
  if (keys_.empty()) return fixed_;
  // Keyed transforms are valid for the instant only.
  if (valid) *valid &= Interval(t, t);
  if (evaluatedValid_ && evaluatedTime_ == t) return evaluated_;
  evaluated_ = KeyedTransform(t);
  evaluatedTime_ = t;
  evaluatedValid_ = true;
  return evaluated_;
}

Matrix3 HostNode::KeyedTransform(TimeValue t) const {
  double frame = t / 160.0;
  const TransformKey* k = nullptr;
  if (frame <= keys_.front().frame) {
    k = &keys_.front();
  } else if (frame >= keys_.back().frame) {
    k = &keys_.back();
  }
  if (k) return ComposeTransform(k->position, k->rotation, k->scale);
  // keys_[i].frame <= frame < keys_[i + 1].frame, so the span is not empty.
  auto next = std::upper_bound(keys_.begin(), keys_.end(), frame,
                               [](double f, const TransformKey& key) { return f < key.frame; });
  const TransformKey& b = *next;
  const TransformKey& a = *(next - 1);
  double u = (frame - a.frame) / (b.frame - a.frame);
  return ComposeTransform(Lerp(a.position, b.position, u), Lerp(a.rotation, b.rotation, u),
                          Lerp(a.scale, b.scale, u));
}

void HostNode::SetTransform(const Matrix3& m) {
  fixed_ = m;
  keys_.clear();
  evaluatedValid_ = false;
}

void HostNode::SetKeys(std::vector<TransformKey> keys) {
  std::stable_sort(keys.begin(), keys.end(),
                   [](const TransformKey& a, const TransformKey& b) { return a.frame < b.frame; });
  keys_ = std::move(keys);
  evaluatedValid_ = false;
}

StandInAgent* HostNode::Agent() {
  auto* agent = dynamic_cast<AgentObject*>(object_);
  return agent ? &agent->agent : nullptr;
}

// ---------------------------------------------------------------- scene

Scene& Scene::Current() {
  // Never destroyed: nodes may still be referred to while the process exits.
  static auto* scene = new Scene;
  return *scene;
}

HostNode* Scene::CreateNode(const std::string& name, Object* object) {
  auto* node = new HostNode(name, object);
  nodes_.push_back(node);
  return node;
}

HostNode* Scene::CreateAgentNode(const std::string& name) {
  return CreateNode(name, new AgentObject());
}

HostNode* Scene::Find(const std::string& name) const {
  for (HostNode* n : nodes_) {
    if (name == n->NameOfNode()) return n;
  }
  return nullptr;
}

// The undo record of one node deletion. While the node is deleted the record
// owns it; undo puts it back where it was, redo deletes it again.
class Scene::Deletion : public RestoreObj {
 public:
  explicit Deletion(HostNode* node) : node_(node) {}
  ~Deletion() override {
    if (!deleted_) return;
    Scene& scene = Current();
    std::erase(scene.kept_, node_);
    node_->DestroySelf();
  }

  void Delete() {
    Scene& scene = Current();
    auto at = std::find(scene.nodes_.begin(), scene.nodes_.end(), node_);
    if (at == scene.nodes_.end()) return;
    index_ = static_cast<std::size_t>(at - scene.nodes_.begin());
    scene.nodes_.erase(at);
    scene.kept_.push_back(node_);
    deleted_ = true;
    // Undo records' watchers stay: the node is not destroyed, so what they
    // hold stays valid. Watchers that come while the others are told (the
    // dependents' own records) are detached with the rest and put back too.
    for (ReferenceMaker* w : UndoWatchersOf(node_)) node_->RemoveDependent(w);
    node_->DetachDependents();
    for (ReferenceMaker* w : UndoWatchersOf(node_)) node_->AddDependent(w);
  }

  void Restore() override {
    if (!deleted_) return;
    Scene& scene = Current();
    std::erase(scene.kept_, node_);
    const std::size_t at = std::min(index_, scene.nodes_.size());
    scene.nodes_.insert(scene.nodes_.begin() + static_cast<std::ptrdiff_t>(at), node_);
    deleted_ = false;
  }

  // Runs after the dependents' own records have let the node go again.
  void Redo() override {
    if (!deleted_) Delete();
  }

  // The node that undoing this record puts back, or null.
  HostNode* Deleted() const { return deleted_ ? node_ : nullptr; }

 private:
  HostNode* node_;
  std::size_t index_ = 0;
  bool deleted_ = false;
};

void Scene::DeleteNode(HostNode* node) {
  // Only nodes of the scene: anything else may be a stale pointer.
  if (std::find(nodes_.begin(), nodes_.end(), node) == nodes_.end()) return;
  const bool open = theHold.Holding() == 0;
  if (open) theHold.Begin();
  auto* deletion = new Deletion(node);
  deletion->Delete();
  // Put after the records that the dependents made while they were told, so
  // that undo puts the node back before their entries, and redo lets them
  // drop the node before it leaves again.
  theHold.Put(deletion);
  if (open) theHold.Accept("Delete");
}

bool Scene::KeptForUndo(const ReferenceTarget* node) const {
  return std::find(kept_.begin(), kept_.end(), node) != kept_.end();
}

std::vector<HostNode*> Scene::NodesUndoBringsBack() const {
  std::vector<HostNode*> out;
  for (const RestoreObj* r : UndoRecords()) {
    if (const auto* deletion = dynamic_cast<const Deletion*>(r)) {
      if (HostNode* node = deletion->Deleted()) out.push_back(node);
    }
  }
  return out;
}

void Scene::Clear() {
  // Deleting a node may delete others through its dependents; take them one
  // at a time, from the back, where each leaves the list without moving the
  // others (from the front, a crowd's teardown was quadratic).
  while (!nodes_.empty()) nodes_.back()->DestroySelf();
}

}  // namespace hostsim

// The stand-in host's scene: nodes with a name, an object and a world
// transform that may be keyed over frames, plain objects, and stand-in
// agents whose answers a test (or the simulation) sets.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent.h"
#include "hostsim/core/api.h"
#include "node.h"

namespace hostsim {

class HostNode;

// A plain object: geometry or a helper, no agent.
class HOSTSIM_CORE_API PlainObject : public Object {
 public:
  explicit PlainObject(Class_ID cid = Class_ID(0x10, 0));
  Class_ID ClassIdentifier() override { return cid_; }

 private:
  Class_ID cid_;
};

// One call an agent received from a behavior, for tests and pictures.
struct AgentCall {
  enum Kind {
    kIsSimulating,
    kGetPosition,
    kGetVelocity,
    kGetSpeed,
    kGetSpeedLimit,
    kGetAccelLimit,
    kCanDraw,
    kDrawVector,
    kDrawSphere,
    kGetSimTransform
  } kind;
  Point3 a, b;       // DrawVector from/to, DrawSphere centre (a)
  Point3 colour;     // draw colour
  float radius = 0;  // DrawSphere
  int arg = 0;       // DrawVector's last argument
  TimeValue t = 0;   // time argument when there is one
  SceneNode* node = nullptr;
};

// The agent interface of an agent object. Every answer is a field that the
// owner sets; by default the agent is at rest at the origin with limits 1.
// Behaviors ask every agent for its answers in every step, so the answers and
// the switch of the call record come first, beside the vtable pointer, and an
// answer reads its field and tests the switch, nothing else: the record of a
// call is made by a function of its own that the answer jumps to, so that the
// answer needs no stack frame. (Aligning the object to a cache line was
// measured: in a heap that has held other scenes, the aligned allocations made
// whole steps slower, not faster.)
class HOSTSIM_CORE_API StandInAgent : public AgentInterface {
 public:
  Point3 position, velocity;
  float speed = 0.0f;
  float speedLimit = 1.0f;
  float accelLimit = 1.0f;
  int simulating = 0;
  int canDraw = 1;
  // When on, every call is appended to `calls`; only the draw calls when
  // `recordDrawsOnly` is set.
  bool recordCalls = false;
  bool recordDrawsOnly = false;
  // An answer is recorded only then: at a frame that keeps only the draws it stays a read.
  bool RecordsAnswers() const { return recordCalls && !recordDrawsOnly; }
  std::vector<AgentCall> calls;
  // Answers GetSimTransform; when empty, the node's world transform at t.
  std::function<Matrix3(SceneNode*, TimeValue)> simTransform;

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

 private:
  // The record of a call, out of the answers' way; each returns the answer.
  [[gnu::cold, gnu::noinline]] void RecordCall(AgentCall::Kind kind, TimeValue t = 0,
                                               SceneNode* node = nullptr);
  [[gnu::cold, gnu::noinline]] Point3 RecordedPoint(AgentCall::Kind kind, const Point3& answer);
  [[gnu::cold, gnu::noinline]] float RecordedFloat(AgentCall::Kind kind, TimeValue t, float answer);
  [[gnu::cold, gnu::noinline]] int RecordedInt(AgentCall::Kind kind, int answer);
};

class HOSTSIM_CORE_API AgentObject : public Object {
 public:
  Class_ID ClassIdentifier() override { return AGENT_CLASS_ID; }
  void* FindInterface(DWORD id) override;
  StandInAgent agent;
};

// A transform key at a frame: position, rotation (Euler degrees, applied X
// then Y then Z), scale.
struct TransformKey {
  double frame = 0;
  Point3 position;
  Point3 rotation;
  Point3 scale{1, 1, 1};
};

// Builds scale, then rotation X, Y, Z, then translation, as row vectors.
HOSTSIM_CORE_API Matrix3 ComposeTransform(const Point3& position, const Point3& rotationDeg,
                                          const Point3& scale);

class HOSTSIM_CORE_API HostNode : public SceneNode {
 public:
  HostNode(std::string name, Object* object);  // takes ownership of object
  ~HostNode() override;

  const char* NameOfNode() override { return name_.c_str(); }
  Object* ObjectOfNode() override { return object_; }
  Matrix3 NodeWorldTransform(TimeValue t, Interval* valid = nullptr) override;
  Class_ID ClassIdentifier() override;

  // A fixed transform (clears the keys).
  void SetTransform(const Matrix3& m);
  // Keys over frames, linear between them, held before the first and after
  // the last; sorted by frame on entry.
  void SetKeys(std::vector<TransformKey> keys);
  const std::vector<TransformKey>& Keys() const { return keys_; }
  // The agent interface when the node is an agent, else null.
  StandInAgent* Agent();

 private:
  // The keys' transform at t, evaluated.
  Matrix3 KeyedTransform(TimeValue t) const;

  // First, beside the vtable pointer: every behavior asks every agent's node
  // for its object in every step.
  Object* object_;
  std::string name_;
  Matrix3 fixed_;
  std::vector<TransformKey> keys_;
  // The keyed transform last evaluated and its time: every follower of a keyed
  // leader asks for it at the same time. Dropped whenever the keys or the
  // fixed transform change (a node of this scene has no parent).
  bool evaluatedValid_ = false;
  TimeValue evaluatedTime_ = 0;
  Matrix3 evaluated_;

 public:
  // NodeWorldTransform calls so far, and the times asked.
  int evaluations = 0;
  std::vector<TimeValue> evaluatedAt;
  bool recordEvaluations = false;
};

// The scene: nodes in creation order. One scene per process, for the
// select-by-name dialog and the simulation.
class HOSTSIM_CORE_API Scene {
 public:
  static Scene& Current();
  HostNode* CreateNode(const std::string& name, Object* object = nullptr);
  HostNode* CreateAgentNode(const std::string& name);
  HostNode* Find(const std::string& name) const;
  const std::vector<HostNode*>& Nodes() const { return nodes_; }
  // Deletes the node as one undo step (joining the hold when one is open):
  // the node leaves the scene and every dependent is told (message 82) and
  // detached at once, but the step's record keeps the node alive so that
  // undo can put it back at its place. It is destroyed for good when that
  // record is dropped while the node is deleted.
  void DeleteNode(HostNode* node);
  // True while `node` is deleted by a DeleteNode step and kept by its record.
  bool KeptForUndo(const ReferenceTarget* node) const;
  // The deleted nodes that Undo() would put back into the scene.
  std::vector<HostNode*> NodesUndoBringsBack() const;
  // Destroys every node of the scene (no undo step).
  void Clear();

 private:
  class Deletion;
  std::vector<HostNode*> nodes_;
  std::vector<HostNode*> kept_;  // deleted, owned by their undo records
  // A node leaves the scene's list however it is deleted.
  friend class HostNode;
};

}  // namespace hostsim

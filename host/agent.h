// The agent simulation's side of the contract: the agent interface that
// behaviors query, the steering request they fill, and the behavior
// interface that the simulation calls during its step.
//
// Call order in one step at time t: UpdateTracking(t) on every behavior in
// use, then ComputeSteering for each agent and each of its behaviors, then
// DrawHelpers and GetHelpersBox when helpers are shown. All calls come on
// the host's thread, one at a time.
#pragma once

#include "geom.h"
#include "node.h"
#include "refs.h"

// A node is an agent when its object reports this class identifier.
constexpr Class_ID AGENT_CLASS_ID(0x40c07baa, 0x245c7fe6);
// The agent interface: FindInterface(AGENT_INTERFACE_ID) of an agent's
// object; never null for an agent, never released by a behavior.
constexpr DWORD AGENT_INTERFACE_ID = 0x100101;

// Speeds are world units per frame, times ticks, colours red, green, blue.
class HOST_API AgentInterface {
 public:
  virtual ~AgentInterface();
  // Nonzero while the simulation holds the agent's present transform.
  virtual int IsSimulating() = 0;
  virtual Point3 GetPosition() = 0;
  virtual Point3 GetVelocity() = 0;
  virtual float GetSpeed() = 0;
  // Greatest speed at t; positive.
  virtual float GetSpeedLimit(TimeValue t) = 0;
  // Acceleration limit at t, units per frame per frame.
  virtual float GetAccelLimit(TimeValue t) = 0;
  // Nonzero when helpers may be drawn now.
  virtual int CanDraw() = 0;
  virtual void DrawVector(Point3* from, Point3* to, Point3 colour, int kind) = 0;
  virtual void DrawSphere(Point3* centre, float radius, Point3 colour) = 0;
  // The node's transform in the simulation at t.
  virtual Matrix3 GetSimTransform(SceneNode* node, TimeValue t) = 0;
};

// What a behavior asks of the agent simulation for one agent and one step.
struct SteeringRequest {
  Point3 force;     // direction scaled by the agent's speed limit and the weight
  Point3 goal;      // the point steered for
  float speed;      // requested speed, a fraction of the speed limit
  float goalSpeed;  // the goal's own speed, a fraction of the speed limit
};
static_assert(sizeof(SteeringRequest) == 8 * sizeof(float), "eight floats");

// Result bits of ComputeSteering.
constexpr int STEER_FORCE = 0x1;
constexpr int STEER_GOAL = 0x2;
constexpr int STEER_SPEED = 0x4;

class ViewExp;

// What a behavior knows of the motion of the node it follows, as its last
// UpdateTracking left it. In a behavior that follows a node it is the first of
// the behavior object's own fields, right after the host's bases; a host may
// read it there (never write it) for traces and tools.
struct BehaviorTracking {
  Point3 trackPos;                         // position at trackTime
  Point3 trackDir;                         // unit direction over the frame ending at trackTime, or zero
  Point3 trackPrevPos;                     // equal to trackPos between updates
  float trackSpeed = 0.0f;                 // units moved over that frame, >= 0
  TimeValue trackTime = TIME_NegInfinity;  // last update; TIME_NegInfinity: never tracked
};

// A behavior: a reference target with the host's operations, followed by the
// behavior interface of the agent simulation, in the order of its table.
class HOST_API BaseBehavior : public ReferenceTarget {
 public:
  SClass_ID SuperClassIdentifier() override;

  virtual void SetName(const char* text);
  virtual const char* GetName();
  // Fills `request` and returns its bits, or 0 with `request` untouched.
  // Called during the step, after UpdateTracking(t).
  virtual int ComputeSteering(SceneNode* node, TimeValue t, int reserved, int display, float weight,
                              SteeringRequest* request);
  virtual int BehaviorKind();
  virtual void SetStepOptions(DWORD a, DWORD b, DWORD c, DWORD d);
  // Draws the behavior's own helpers; nonzero when something was drawn.
  virtual int DrawHelpers(TimeValue t, ViewExp* viewport);
  // Grows `box` by the behavior's helpers; the second argument is unused.
  virtual void GetHelpersBox(TimeValue t, int reserved, Box3& box);
  virtual void SetDisplayRange(DWORD a, DWORD b);
  // Back to never tracked; the argument is not read.
  virtual void ResetTracking(int reserved);
  // Samples the followed node for the step at t; called once per step,
  // before any ComputeSteering of that step.
  virtual void UpdateTracking(TimeValue t);
  virtual int PerceptionKind();
  // 0 when PerceptionKind() is 1 or 2, else 1.
  virtual int WantsOrientation();
  virtual int ComputeOrientation(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e, DWORD f, DWORD g);
  virtual int ComputeConstraint(DWORD a, DWORD b, DWORD c, DWORD d);
};

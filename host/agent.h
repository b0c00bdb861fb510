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
  // host only, at deletion of the agent; the simulation owns the interface
  virtual ~AgentInterface();
  // Nonzero while the simulation holds the agent's present transform.
  // plug-in -> host, any time (whenever a plug-in samples an agent's node)
  virtual int IsSimulating() = 0;
  // plug-in -> host, during a step, from ComputeSteering [Units: world units]
  virtual Point3 GetPosition() = 0;
  // plug-in -> host, during a step, from ComputeSteering [Units: world units per frame]
  virtual Point3 GetVelocity() = 0;
  // plug-in -> host, during a step [Units: world units per frame] [Limit: >= 0]
  virtual float GetSpeed() = 0;
  // Greatest speed at t; positive.
  // plug-in -> host, during a step [Units: world units per frame] [Limit: > 0]
  virtual float GetSpeedLimit(TimeValue t) = 0;
  // Acceleration limit at t, units per frame per frame.
  // plug-in -> host, during a step [Units: world units per frame per frame] [Limit: >= 0]
  virtual float GetAccelLimit(TimeValue t) = 0;
  // Nonzero when helpers may be drawn now.
  // plug-in -> host, during a step, before any DrawVector or DrawSphere
  virtual int CanDraw() = 0;
  // plug-in -> host, during a step while CanDraw(); `from`, `to` stay the caller's; `kind` is 1
  virtual void DrawVector(Point3* from, Point3* to, Point3 colour, int kind) = 0;
  // plug-in -> host, during a step while CanDraw(); `centre` stays the caller's
  // [Units: radius in world units]
  virtual void DrawSphere(Point3* centre, float radius, Point3 colour) = 0;
  // The node's transform in the simulation at t.
  // plug-in -> host, any time while IsSimulating(); `node` is any node of the scene
  virtual Matrix3 GetSimTransform(SceneNode* node, TimeValue t) = 0;
};

// What a behavior asks of the agent simulation for one agent and one step.
struct SteeringRequest {
  Point3 force;     // direction scaled by the agent's speed limit and the weight [Units: world
                    // units per frame] [Limit: length <= speed limit x weight]
  Point3 goal;      // the point steered for [Units: world units]
  float speed;      // requested speed [Units: fraction of the speed limit] [Limit: >= 0]
  float goalSpeed;  // the goal's own speed [Units: fraction of the speed limit] [Limit: >= 0]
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
  Point3 trackPos;          // position at trackTime [Units: world units]
  Point3 trackDir;          // unit direction over the frame ending at trackTime, or zero
  Point3 trackPrevPos;      // trackPos again between updates [Units: world units]
  float trackSpeed = 0.0f;  // moved over that frame [Limit: >= 0]
                            // [Units: world units per frame]
  TimeValue trackTime = TIME_NegInfinity;  // last update [Units: ticks]; TIME_NegInfinity:
                                           // never tracked
};

// A behavior: a reference target with the host's operations, followed by the
// behavior interface of the agent simulation, in the order of its table.
class HOST_API BaseBehavior : public ReferenceTarget {
 public:
  // host -> plug-in, any time; 512 for every behavior
  SClass_ID SuperClassIdentifier() override;

  // host -> plug-in, at creation, at save/load or while editing (a rename); the behavior
  // copies `text`
  virtual void SetName(const char* text);
  // host -> plug-in, any time; the behavior owns the text, valid until its name changes
  virtual const char* GetName();
  // Fills `request` and returns its bits, or 0 with `request` untouched.
  // Called during the step, after UpdateTracking(t).
  // host -> plug-in, during a step, for each agent and each of its behaviors; the host owns
  // `node` (the agent's) and `request` [Limit: weight >= 0]; `display` nonzero: helpers allowed
  virtual int ComputeSteering(SceneNode* node, TimeValue t, int reserved, int display, float weight,
                              SteeringRequest* request);
  // host -> plug-in, during a step as needed (the stand-in never calls it); the default's 0 is kept
  virtual int BehaviorKind();
  // host -> plug-in, during a step as needed (the stand-in never calls it); values only
  virtual void SetStepOptions(DWORD a, DWORD b, DWORD c, DWORD d);
  // Draws the behavior's own helpers; nonzero when something was drawn.
  // host -> plug-in, during a step that shows helpers, after the steering; the host owns
  // `viewport`, valid for the call
  virtual int DrawHelpers(TimeValue t, ViewExp* viewport);
  // Grows `box` by the behavior's helpers; the second argument is unused.
  // host -> plug-in, during a step, right after DrawHelpers; the host owns `box`, which the
  // behavior only grows
  virtual void GetHelpersBox(TimeValue t, int reserved, Box3& box);
  // host -> plug-in, during a step as needed (the stand-in never calls it); values only
  virtual void SetDisplayRange(DWORD a, DWORD b);
  // Back to never tracked; the argument is not read.
  // host -> plug-in, as a run starts, before its first step
  virtual void ResetTracking(int reserved);
  // Samples the followed node for the step at t; called once per step,
  // before any ComputeSteering of that step.
  // host -> plug-in, during a step, first: once per behavior in use
  virtual void UpdateTracking(TimeValue t);
  // host -> plug-in, during a step as needed (the stand-in never calls it); the default's 0 is kept
  virtual int PerceptionKind();
  // 0 when PerceptionKind() is 1 or 2, else 1.
  // host -> plug-in, during a step as needed (the stand-in never calls it); the default is kept
  virtual int WantsOrientation();
  // host -> plug-in, during a step as needed (the stand-in never calls it); the default's 0 is kept
  virtual int ComputeOrientation(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e, DWORD f, DWORD g);
  // host -> plug-in, during a step as needed (the stand-in never calls it); the default's 0 is kept
  virtual int ComputeConstraint(DWORD a, DWORD b, DWORD c, DWORD d);
};

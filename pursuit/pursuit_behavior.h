// The pursuit behavior: steers an agent for a point ahead of a moving target,
// on the target's line of motion.
#pragma once

#include "behavior_core.h"
#include "class_descriptor.h"
#include "host.h"

constexpr Class_ID PURSUIT_CLASS_ID(0x640373e9, 0x380c6813);

// Parameter IDs of the pursuit block, named as the formation names its own; there is no
// parameter 1.
constexpr ParamID kNameParam = 0;
constexpr ParamID kTargetParam = 2;
constexpr ParamID kTargetColorParam = 3;
constexpr ParamID kDisplayTargetParam = 4;
constexpr ParamID kTargetScaleParam = 5;  // radius of the goal sphere, world units
constexpr ParamID kForceColorParam = 6;
constexpr ParamID kDisplayForceParam = 7;

extern BehaviorClassDesc pursuitClassDesc;
extern ParamBlockDesc2 pursuitParamBlockDesc;

class PursuitBehavior : public BehaviorCore {
 public:
  PursuitBehavior();

  // Typed reads of the block at t (table index 0).
  SceneNode* GetTarget(TimeValue t);
  Point3 GetTargetColor(TimeValue t);
  int GetDisplayTarget(TimeValue t);
  Point3 GetForceColor(TimeValue t);
  int GetDisplayForce(TimeValue t);

  SceneNode* TrackedNode(TimeValue t) override { return GetTarget(t); }
  BehaviorCore* MakeNew() override;

  int ComputeSteering(SceneNode* node, TimeValue t, int reserved, int display, float weight,
                      SteeringRequest* request) override;
  RefResult RefChanged(Interval changeInt, ReferenceTarget* target, PartID& partID,
                       RefMessage message) override;
};

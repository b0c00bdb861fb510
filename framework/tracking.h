// Motion of the node a behavior follows, sampled once per simulation step.
#pragma once

#include "host.h"

// The node's transform at t as the simulation sees it: from the simulation
// for an agent it is moving, the node's own world transform otherwise.
Matrix3 NodeTransformAt(SceneNode* node, TimeValue t);

// What the last UpdateTracking found of the followed node; the host may read it.
using TrackingRecord = BehaviorTracking;

// One step of tracking `node` at t (null: nothing changes).
void UpdateTrackingRecord(TrackingRecord& rec, SceneNode* node, TimeValue t);

// Motion of the node a behavior follows, sampled once per simulation step.
#pragma once

#include "host.h"

// The node's transform at t as the simulation sees it: from the simulation
// for an agent it is moving, the node's own world transform otherwise.
Matrix3 NodeTransformAt(SceneNode* node, TimeValue t);

// What the last UpdateTracking found of the followed node.
struct TrackingRecord {
  Point3 trackPos;      // position at trackTime
  Point3 trackDir;      // unit direction of motion over the frame ending at trackTime, or zero
  Point3 trackPrevPos;  // equal to trackPos between updates
  float trackSpeed = 0.0f;                  // units moved over that frame, >= 0
  TimeValue trackTime = TIME_NegInfinity;   // time of the last update; TIME_NegInfinity: never tracked
};

// One step of tracking `node` at t (null: nothing changes).
void UpdateTrackingRecord(TrackingRecord& rec, SceneNode* node, TimeValue t);

// The tracking record of a behavior, read the way the host reads it: from the
// behavior object's own fields, which its class lays out in a known order.
#pragma once

#include "agent.h"

namespace hostsim {

// The motion record a behavior keeps of the node it follows, as the last UpdateTracking left it.
using TrackingSnapshot = BehaviorTracking;

// A behavior's own fields follow its BaseBehavior part in this order: the tracking record
// (trackPos, trackDir, trackPrevPos, trackSpeed, trackTime), then, in the formation only,
// isEditing (an int), then paramBlock (its one reference). The stand-in knows that layout for
// the classes whose row in known_behaviors.h says so, by class identifier, and reads nothing of
// any other class.
//
// The record of `behavior` where that layout puts it; null for a null behavior or a class whose
// layout the stand-in does not know. The host only reads it.
const BehaviorTracking* TrackingRecordOf(BaseBehavior* behavior);

// A copy of that record; the never-tracked record where TrackingRecordOf gives null.
TrackingSnapshot ReadTracking(BaseBehavior* behavior);

}  // namespace hostsim

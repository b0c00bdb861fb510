#include "tracking.h"

#include <cmath>
#include <cstdint>

Matrix3 NodeTransformAt(SceneNode* node, TimeValue t) {
  Object* object = node->ObjectOfNode();
  if (object && object->ClassIdentifier() == AGENT_CLASS_ID) {
    auto* agent = static_cast<AgentInterface*>(object->FindInterface(AGENT_INTERFACE_ID));
    // While the simulation moves the agent, only it knows where the agent is.
    if (agent && agent->IsSimulating()) return agent->GetSimTransform(node, t);
  }
  return node->NodeWorldTransform(t, nullptr);
}

namespace {

// Tick arithmetic wraps like the host's 32-bit times, at the ends of the time line too.
TimeValue TicksBefore(TimeValue t, TimeValue ticks) {
  return static_cast<TimeValue>(static_cast<std::uint32_t>(t) - static_cast<std::uint32_t>(ticks));
}

}  // namespace

void UpdateTrackingRecord(TrackingRecord& rec, SceneNode* node, TimeValue t) {
  if (!node) return;
  const TimeValue frameBefore = TicksBefore(t, GetTicksPerFrame());

  // The previous update one frame earlier already left the position at t - F.
  if (rec.trackTime == TIME_NegInfinity || rec.trackTime != frameBefore) {
    rec.trackPrevPos = NodeTransformAt(node, frameBefore).GetTrans();
  }
  rec.trackPos = NodeTransformAt(node, t).GetTrans();

  Point3 dir = rec.trackPos - rec.trackPrevPos;
  const float squared = dir.x * dir.x + dir.y * dir.y + dir.z * dir.z;
  const float length = std::sqrt(squared);
  rec.trackSpeed = length;
  rec.trackDir = length == 0.0f ? Point3(0.0f, 0.0f, 0.0f) : dir / length;

  rec.trackPrevPos = rec.trackPos;
  rec.trackTime = t;
}

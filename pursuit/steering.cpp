// Intercept steering: aim ahead of the target by the frames the agent needs
// to close the distance, weighted by how the two headings relate.
#include <cmath>

#include "pursuit_behavior.h"

namespace {

bool IsFinite(const Point3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Where an agent at `a` heading `aD` with speed `s` should aim to meet a
// target at `t` moving `ts` units per frame along `tD`. Inlined into the
// steering, which every agent runs in every step.
[[gnu::always_inline]] inline Point3 InterceptPoint(const Point3& a, const Point3& aD, float s,
                                                    const Point3& t, const Point3& tD, float ts) {
  const Point3 diff = t - a;
  const float squared = diff.x * diff.x + diff.y * diff.y + diff.z * diff.z;
  const float d = std::sqrt(squared);

  float k;
  if (s >= d) {
    // Within one frame: lead by exactly one frame.
    k = 1.0f;
  } else {
    const float r = s == 0.0f ? 0.0f : d / s;
    float c = DotProd(aD, tD);
    // Coming toward each other counts double.
    if (c < 0.0f) c = -2.0f * c;
    k = r * c;
  }

  const Point3 lead = tD * ts;
  const Point3 p = t + lead * k;
  // A tiny speed can make d / s overflow; then the target's present position
  // is the only point worth steering for.
  return IsFinite(p) ? p : t;
}

}  // namespace

int PursuitBehavior::ComputeSteering(SceneNode* node, TimeValue t, int /*reserved*/, int display,
                                     float weight, SteeringRequest* request) {
  SceneNode* target = GetTarget(t);
  if (!target || target == node || !node || !request) return 0;

  Object* object = node->ObjectOfNode();
  if (!object || object->ClassIdentifier() != AGENT_CLASS_ID) return 0;
  auto* agent = static_cast<AgentInterface*>(object->FindInterface(AGENT_INTERFACE_ID));
  if (!agent) return 0;

  const Point3 a = agent->GetPosition();
  const Point3 v = agent->GetVelocity();
  const Point3 aD = FNormalize(v);
  const float s = agent->GetSpeed();

  // The target's motion comes from this step's UpdateTracking, shared by every agent.
  Point3 p = InterceptPoint(a, aD, s, trackPos, trackDir, trackSpeed);
  const Point3 u = FNormalize(p - a);
  const float speedLimit = agent->GetSpeedLimit(t);
  const Point3 force = u * (speedLimit * weight);

  if (display && agent->CanDraw()) {
    if (GetDisplayTarget(t)) {
      const float radius = paramBlock->ReadFloat(kTargetScaleParam, 0, 0);
      agent->DrawSphere(&p, radius, GetTargetColor(t));
    }
    if (GetDisplayForce(t)) {
      Point3 from = agent->GetPosition();
      Point3 to = agent->GetPosition() + force;
      agent->DrawVector(&from, &to, GetForceColor(t), 1);
    }
  }

  request->force = force;
  request->goal = p;
  return STEER_FORCE | STEER_GOAL;
}

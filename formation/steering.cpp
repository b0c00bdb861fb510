// Formation steering: each follower steers for its recorded place carried
// into the leader's present frame. Speeds are world units per frame; the
// leader's motion comes from the tracking record of the step.
#include <cmath>
#include <cstring>

#include "formation_behavior.h"
#include "host.h"
#include "tracking.h"

namespace {

float Length(const Point3& v) { return std::sqrt(DotProd(v, v)); }

// The closing speed: the acceleration limit times the frames to meet at the
// present relative speed `r`, capped at the speed limit. Without relative
// motion the time to meet is unbounded and the cap applies, whatever the
// acceleration limit (0 times an infinite quotient would be NaN).
float ClosingSpeed(float accelLimit, float d, float r, float speedLimit) {
  if (r == 0.0f) return speedLimit;
  const float frames = d / r;
  if (std::isinf(frames)) return speedLimit;
  float w = accelLimit * frames;
  if (speedLimit < w) w = speedLimit;
  return w;
}

}  // namespace

const Matrix3& FormationBehavior::WithoutScale(const Matrix3& frame) {
  if (!unscaledKept || std::memcmp(unscaledFrom.m, frame.m, sizeof frame.m) != 0) {
    unscaledFrom = frame;
    unscaled = frame;
    unscaled.NoScale();
    unscaledKept = true;
  }
  return unscaled;
}

int FormationBehavior::ComputeSteering(SceneNode* node, TimeValue t, int, int display, float weight,
                                       SteeringRequest* request) {
  if (!node || !request) return 0;

  // The agent and its present motion.
  Object* object = node->ObjectOfNode();
  if (!object || object->ClassIdentifier() != AGENT_CLASS_ID) return 0;
  auto* agent = static_cast<AgentInterface*>(object->FindInterface(AGENT_INTERFACE_ID));
  if (!agent) return 0;
  const Point3 velocity = agent->GetVelocity();
  const Point3 position = agent->GetPosition();

  // Its place: the recorded offset in the leader's frame at t, without scale.
  SceneNode* leader = GetLeader(t);
  if (!leader) return 0;
  // Only the position of the place is used: the translation row of
  // offset x leader frame, which the offset's translation row alone gives.
  Point3 offset;
  if (!FindFollowerTranslation(t, node, offset)) return 0;
  Point3 goal = offset * WithoutScale(NodeTransformAt(leader, t));

  const float speedLimit = agent->GetSpeedLimit(t);
  const Point3 leaderVelocity = trackDir * trackSpeed;
  const Point3 toGoal = goal - position;
  const float d = Length(toGoal);

  Point3 direction;
  float speed = 0.0f;
  if (d == 0.0f) {
    // At the place: keep the leader's pace.
    speed = trackSpeed / speedLimit;
  } else {
    const Point3 u = toGoal / d;
    if (DotProd(velocity, u) < 0.0f && d / speedLimit < 10.0f &&
        DotProd(velocity, trackDir) > 0.0f) {
      // Just past the place, moving the leader's way: slow down and let it catch up.
      direction = trackDir;
      speed = (trackSpeed * 0.5f) / speedLimit;
    } else {
      // Approach at the leader's speed plus a closing speed.
      const float accelLimit = agent->GetAccelLimit(t);
      const float r = Length(velocity - leaderVelocity);
      const float s = ClosingSpeed(accelLimit, d, r, speedLimit) + trackSpeed;
      if (s <= d) {
        direction = u;
        speed = s / speedLimit;
      } else {
        // Arriving within the frame: aim at where the place will be one frame later.
        goal += leaderVelocity;
        const Point3 ahead = goal - position;
        const float dAhead = Length(ahead);
        if (dAhead == 0.0f) {
          direction = ahead;
          speed = 0.0f;
        } else {
          direction = ahead / dAhead;
          speed = s / speedLimit;
        }
      }
    }
  }

  const Point3 force = direction * (speedLimit * weight);
  const float goalSpeed = trackSpeed / speedLimit;

  // Helpers: the goal sphere and the force from the agent.
  if (display && agent->CanDraw()) {
    if (GetDisplayTarget(t)) {
      agent->DrawSphere(&goal, paramBlock->ReadFloat(kTargetScaleParam, 0, 0), GetTargetColor(t));
    }
    if (GetDisplayForce(t)) {
      Point3 from = agent->GetPosition();
      Point3 to = agent->GetPosition() + force;
      agent->DrawVector(&from, &to, GetForceColor(t), 1);
    }
  }

  request->force = force;
  request->goal = goal;
  request->speed = speed;
  request->goalSpeed = goalSpeed;
  return STEER_FORCE | STEER_GOAL | STEER_SPEED;
}

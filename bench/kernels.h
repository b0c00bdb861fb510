// The two reference kernels that every plug-in figure is measured against,
// in the same run:
//   - the limit: the behaviors' formulas over plain arrays of floats, no
//     host in between;
//   - the interface floor: the same formulas reached through exactly the
//     agent-interface calls that the plug-in has to make, through the
//     stand-in agent, with the parameters and the tracking record passed in
//     directly instead of read from the block.
// Both write what the plug-ins write, so a run checks them against the
// plug-ins before it times anything.
#pragma once

#include <vector>

#include "host.h"

namespace bench {

// What UpdateTracking left of the followed node.
struct Motion {
  Point3 pos;
  Point3 dir;          // unit, or zero
  float speed = 0.0f;  // units per frame
};

// The helpers' settings, as the block would give them.
struct HelperSettings {
  int displayTarget = 1;
  int displayForce = 1;
  float targetScale = 5.0f;
  Point3 targetColor{0.0f, 0.0f, 0.5f};
  Point3 forceColor{0.0f, 1.0f, 1.0f};
};

// ---- pursuit ----

int FloorPursuitSteering(SceneNode* node, TimeValue t, int display, float weight, SceneNode* target,
                         const Motion& motion, const HelperSettings& helpers,
                         SteeringRequest* request);

// Agents as columns of floats; the outputs are force and goal.
struct PursuitArrays {
  std::vector<float> ax, ay, az, vx, vy, vz, speed, speedLimit;
  std::vector<float> fx, fy, fz, gx, gy, gz;
  void Resize(int n);
  int Count() const { return static_cast<int>(ax.size()); }
};

// Every agent of `a`, steering for the target of `motion`.
void LimitPursuit(PursuitArrays& a, const Motion& motion, float weight);

// ---- formation ----

// `leader` is sampled at t like the plug-in does; `offset` is the follower's
// recorded offset.
int FloorFormationSteering(SceneNode* node, TimeValue t, int display, float weight,
                           SceneNode* leader, const Matrix3& offset, const Motion& motion,
                           const HelperSettings& helpers, SteeringRequest* request);

// Followers as columns of floats, each offset's translation row beside them;
// the outputs are the four fields of the request.
struct FormationArrays {
  std::vector<float> px, py, pz, vx, vy, vz, speedLimit, accelLimit;
  std::vector<float> ox, oy, oz;  // translation row of the recorded offset
  std::vector<float> fx, fy, fz, gx, gy, gz, speed, goalSpeed;
  void Resize(int n);
  int Count() const { return static_cast<int>(px.size()); }
};

// Every follower of `a`; `leaderFrame` is the leader's frame at t without
// scale, twelve floats row by row.
void LimitFormation(FormationArrays& a, const float leaderFrame[12], const Motion& motion,
                    float weight);

// ---- the step's own arithmetic ----

// A step's state of every agent at one frame and each agent's one steering request, as columns of
// floats; the outputs are the state at the next frame.
struct StepArrays {
  std::vector<float> px, py, pz, vx, vy, vz, hx, hy, hz;  // position, velocity, heading
  std::vector<float> speed, speedLimit, accelLimit;       // speed: the velocity's length
  std::vector<int> result;                                // ComputeSteering's bits
  std::vector<float> fx, fy, fz, askedSpeed, weight;      // the request's force and speed
  std::vector<float> npx, npy, npz, nvx, nvy, nvz, nhx, nhy, nhz, nspeed;
  int rejected = 0;  // requests left out, as the step counts them
  void Resize(int n);
  int Count() const { return static_cast<int>(px.size()); }
};

// The step's merge of one request per agent and its integration, written out in the step's order
// over plain arrays: what the step computes itself, without the calls.
void LimitStepArithmetic(StepArrays& a);

// The node's transform at t as the simulation sees it (what the plug-ins'
// tracking asks of the host).
Matrix3 TransformAt(SceneNode* node, TimeValue t);

}  // namespace bench

// Reference kernels. The arithmetic is written out in the behaviors' order,
// operation by operation, so that with contraction off both kernels give the
// plug-ins' results bit for bit.
#include "kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace bench {

namespace {

inline float Length3(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

// The host's unit vector, inlined: the zero vector stays as it is.
inline void Normalize(float& x, float& y, float& z) {
  // Components small enough for their squares to underflow to zero give length 0 too, so such a
  // vector also comes back unchanged.
  const float len = Length3(x, y, z);
  if (len == 0.0f) return;
  x = x / len;
  y = y / len;
  z = z / len;
}

inline float Length(const Point3& v) { return Length3(v.x, v.y, v.z); }

// The lead of the intercept point, as a multiple of the target's last displacement.
inline float LeadFactor(float d, float s, float cosine) {
  // This test comes first so that an agent within one step of the target, or exactly on it, gets a
  // lead of one displacement. Past it, d > s, so the ratio below is above 1 unless the agent
  // stands still.
  if (s >= d) return 1.0f;
  const float r = s == 0.0f ? 0.0f : d / s;
  float c = cosine;
  // A negative cosine is flipped and doubled, so head-on courses still lead forwards. With d = 10
  // and s = 2, r is 5: a cosine of 0.5 gives 2.5, one of -0.5 gives 5, and a right angle gives 0.
  if (c < 0.0f) c = -2.0f * c;
  return r * c;
}

// Allows as much closing speed as the acceleration limit can change in the frames the gap takes at
// the present relative speed, capped at speedLimit. With d = 20, r = 4 and accelLimit = 0.5 that
// is 5 frames and 2.5.
inline float ClosingSpeed(float accelLimit, float d, float r, float speedLimit) {
  if (r == 0.0f) return speedLimit;
  const float frames = d / r;
  // A tiny r can overflow the quotient. Infinity times a zero acceleration limit would be NaN,
  // which the cap below would let through.
  if (std::isinf(frames)) return speedLimit;
  float w = accelLimit * frames;
  if (speedLimit < w) w = speedLimit;
  return w;
}

// Null means the node has no object, or one of another class. Callers test the result before using
// it, since the interface lookup's result is passed on as it is.
AgentInterface* AgentOf(SceneNode* node) {
  Object* object = node->ObjectOfNode();
  if (!object || object->ClassIdentifier() != AGENT_CLASS_ID) return nullptr;
  return static_cast<AgentInterface*>(object->FindInterface(AGENT_INTERFACE_ID));
}

void DrawHelpers(AgentInterface* agent, int display, const HelperSettings& h, Point3* goal,
                 const Point3& force) {
  // The display flag is tested first, so with display 0 no interface call is made for drawing.
  if (!display || !agent->CanDraw()) return;
  if (h.displayTarget) agent->DrawSphere(goal, h.targetScale, h.targetColor);
  if (h.displayForce) {
    Point3 from = agent->GetPosition();
    Point3 to = agent->GetPosition() + force;
    agent->DrawVector(&from, &to, h.forceColor, 1);
  }
}

}  // namespace

// Takes an agent's transform from the simulation only while it is simulating. Other nodes, and
// agents outside a run, give their world transform at t.
Matrix3 TransformAt(SceneNode* node, TimeValue t) {
  Object* object = node->ObjectOfNode();
  if (object && object->ClassIdentifier() == AGENT_CLASS_ID) {
    auto* agent = static_cast<AgentInterface*>(object->FindInterface(AGENT_INTERFACE_ID));
    if (agent && agent->IsSimulating()) return agent->GetSimTransform(node, t);
  }
  return node->NodeWorldTransform(t, nullptr);
}

// ---------------------------------------------------------------- pursuit

__attribute__((noinline)) int FloorPursuitSteering(SceneNode* node, TimeValue t, int display,
                                                   float weight, SceneNode* target, const Motion& m,
                                                   const HelperSettings& helpers,
                                                   SteeringRequest* request) {
  // A target cannot pursue itself. Returning 0 leaves the request untouched, and
  // LimitStepArithmetic reads a result of 0 as no request.
  if (!target || target == node) return 0;
  AgentInterface* agent = AgentOf(node);
  if (!agent) return 0;

  const Point3 a = agent->GetPosition();
  const Point3 v = agent->GetVelocity();
  const Point3 aD = FNormalize(v);
  const float s = agent->GetSpeed();

  const Point3 diff = m.pos - a;
  const float d = Length(diff);
  const float k = LeadFactor(d, s, DotProd(aD, m.dir));
  // For example, an agent at x = 0 moving at 2 along x behind a target at x = 10, also moving at 2
  // along x, has d = 10 and k = 5, so the goal is x = 20.
  Point3 p = m.pos + (m.dir * m.speed) * k;

  const Point3 u = FNormalize(p - a);
  const float speedLimit = agent->GetSpeedLimit(t);
  // The two scalars are multiplied first, as in LimitPursuit; another grouping could round
  // differently and break the bit-for-bit match.
  const Point3 force = u * (speedLimit * weight);
  DrawHelpers(agent, display, helpers, &p, force);

  request->force = force;
  request->goal = p;
  // STEER_SPEED is left out, so the step takes the wanted speed from the length of the force.
  return STEER_FORCE | STEER_GOAL;
}

void PursuitArrays::Resize(int n) {
  // Every element is zeroed, not just added ones, so inputs must be filled again after a resize.
  for (auto* v : {&ax, &ay, &az, &vx, &vy, &vz, &speed, &speedLimit, &fx, &fy, &fz, &gx, &gy, &gz})
    v->assign(n, 0.0f);
}

void LimitPursuit(PursuitArrays& a, const Motion& m, float weight) {
  const int n = a.Count();
  // The target's displacement is the same for all agents, so it is formed once. It is still
  // multiplied out before the lead factor, which keeps the rounding of FloorPursuitSteering.
  const float lx = m.dir.x * m.speed, ly = m.dir.y * m.speed, lz = m.dir.z * m.speed;
  for (int i = 0; i < n; ++i) {
    float dx = a.vx[i], dy = a.vy[i], dz = a.vz[i];
    Normalize(dx, dy, dz);
    const float ex = m.pos.x - a.ax[i], ey = m.pos.y - a.ay[i], ez = m.pos.z - a.az[i];
    const float d = std::sqrt(ex * ex + ey * ey + ez * ez);
    const float k = LeadFactor(d, a.speed[i], dx * m.dir.x + dy * m.dir.y + dz * m.dir.z);
    const float px = m.pos.x + lx * k, py = m.pos.y + ly * k, pz = m.pos.z + lz * k;
    float ux = px - a.ax[i], uy = py - a.ay[i], uz = pz - a.az[i];
    Normalize(ux, uy, uz);
    const float f = a.speedLimit[i] * weight;
    a.fx[i] = ux * f;
    a.fy[i] = uy * f;
    a.fz[i] = uz * f;
    a.gx[i] = px;
    a.gy[i] = py;
    a.gz[i] = pz;
  }
}

// ---------------------------------------------------------------- formation

__attribute__((noinline)) int FloorFormationSteering(SceneNode* node, TimeValue t, int display,
                                                     float weight, SceneNode* leader,
                                                     const Matrix3& offset, const Motion& m,
                                                     const HelperSettings& helpers,
                                                     SteeringRequest* request) {
  AgentInterface* agent = AgentOf(node);
  if (!agent) return 0;
  const Point3 velocity = agent->GetVelocity();
  const Point3 position = agent->GetPosition();
  if (!leader) return 0;

  Matrix3 leaderFrame = TransformAt(leader, t);
  // Scale is removed before the offset goes through the frame, so a scaled leader does not stretch
  // the formation.
  leaderFrame.NoScale();
  // The translation row of offset x leader frame.
  Point3 goal = offset.GetTrans() * leaderFrame;

  const float speedLimit = agent->GetSpeedLimit(t);
  const Point3 leaderVelocity = m.dir * m.speed;
  const Point3 toGoal = goal - position;
  const float d = Length(toGoal);

  Point3 direction;
  float speed = 0.0f;
  if (d == 0.0f) {
    speed = m.speed / speedLimit;
  } else {
    const Point3 u = toGoal / d;
    // Catches a follower that has overshot: it moves away from its goal, could be back within 10
    // frames at full speed, and still travels the leader's way. It then keeps the leader's
    // direction at half the leader's speed and lets the goal catch up. With leader speed 4, limit
    // 8 and a goal 20 behind, 20 / 8 = 2.5 frames and the speed is 2 / 8 = 0.25.
    if (DotProd(velocity, u) < 0.0f && d / speedLimit < 10.0f && DotProd(velocity, m.dir) > 0.0f) {
      direction = m.dir;
      speed = (m.speed * 0.5f) / speedLimit;
    } else {
      const float accelLimit = agent->GetAccelLimit(t);
      const float r = Length(velocity - leaderVelocity);
      // Closing speed comes on top of the leader's own, so the sum can pass speedLimit and the
      // ratio can pass 1; the step clamps it. A closing speed of 2.5 behind a leader at 4 gives
      // 6.5, or 0.8125 of a limit of 8.
      const float s = ClosingSpeed(accelLimit, d, r, speedLimit) + m.speed;
      if (s <= d) {
        direction = u;
        speed = s / speedLimit;
      } else {
        // One step would reach or pass the goal, so the follower aims at where the goal will be a
        // frame later. The moved goal is also the one drawn and returned.
        goal += leaderVelocity;
        const Point3 ahead = goal - position;
        const float dAhead = Length(ahead);
        // Already where the goal is about to be: a speed of 0 makes the follower wait, and the
        // division by dAhead is avoided.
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
  DrawHelpers(agent, display, helpers, &goal, force);

  request->force = force;
  request->goal = goal;
  request->speed = speed;
  request->goalSpeed = m.speed / speedLimit;
  return STEER_FORCE | STEER_GOAL | STEER_SPEED;
}

void FormationArrays::Resize(int n) {
  for (auto* v : {&px, &py, &pz, &vx, &vy, &vz, &speedLimit, &accelLimit, &ox, &oy, &oz, &fx, &fy,
                  &fz, &gx, &gy, &gz, &speed, &goalSpeed})
    v->assign(n, 0.0f);
}

// f holds three axis rows followed by the translation in f[9] to f[11], applied to a row vector.
// No scale is removed here, so f must come without it to match FloorFormationSteering.
void LimitFormation(FormationArrays& a, const float f[12], const Motion& m, float weight) {
  const int n = a.Count();
  const float lvx = m.dir.x * m.speed, lvy = m.dir.y * m.speed, lvz = m.dir.z * m.speed;
  for (int i = 0; i < n; ++i) {
    const float ox = a.ox[i], oy = a.oy[i], oz = a.oz[i];
    float gx = ox * f[0] + oy * f[3] + oz * f[6] + f[9];
    float gy = ox * f[1] + oy * f[4] + oz * f[7] + f[10];
    float gz = ox * f[2] + oy * f[5] + oz * f[8] + f[11];
    const float sl = a.speedLimit[i];
    const float vx = a.vx[i], vy = a.vy[i], vz = a.vz[i];
    const float tx = gx - a.px[i], ty = gy - a.py[i], tz = gz - a.pz[i];
    const float d = std::sqrt(tx * tx + ty * ty + tz * tz);
    float dirx = 0.0f, diry = 0.0f, dirz = 0.0f, speed;
    if (d == 0.0f) {
      // The direction stays zero and so does the force; the request carries only a speed, which
      // the step applies along the agent's own velocity or heading.
      speed = m.speed / sl;
    } else {
      const float ux = tx / d, uy = ty / d, uz = tz / d;
      if (vx * ux + vy * uy + vz * uz < 0.0f && d / sl < 10.0f &&
          vx * m.dir.x + vy * m.dir.y + vz * m.dir.z > 0.0f) {
        dirx = m.dir.x;
        diry = m.dir.y;
        dirz = m.dir.z;
        speed = (m.speed * 0.5f) / sl;
      } else {
        const float rx = vx - lvx, ry = vy - lvy, rz = vz - lvz;
        const float r = std::sqrt(rx * rx + ry * ry + rz * rz);
        const float s = ClosingSpeed(a.accelLimit[i], d, r, sl) + m.speed;
        // Set before the branch because both ways use it; only a follower already at the advanced
        // goal overrides it with 0.
        speed = s / sl;
        if (s <= d) {
          dirx = ux;
          diry = uy;
          dirz = uz;
        } else {
          gx = gx + lvx;
          gy = gy + lvy;
          gz = gz + lvz;
          const float hx = gx - a.px[i], hy = gy - a.py[i], hz = gz - a.pz[i];
          const float dh = std::sqrt(hx * hx + hy * hy + hz * hz);
          if (dh == 0.0f) {
            speed = 0.0f;
          } else {
            dirx = hx / dh;
            diry = hy / dh;
            dirz = hz / dh;
          }
        }
      }
    }
    const float scale = sl * weight;
    a.fx[i] = dirx * scale;
    a.fy[i] = diry * scale;
    a.fz[i] = dirz * scale;
    a.gx[i] = gx;
    a.gy[i] = gy;
    a.gz[i] = gz;
    a.speed[i] = speed;
    a.goalSpeed[i] = m.speed / sl;
  }
}

// ---------------------------------------------------------------- the step's own arithmetic

namespace {

inline bool FiniteBits(float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  // All exponent bits set means infinity or NaN.
  return (u & 0x7f800000u) != 0x7f800000u;
}

// The step's length of a velocity or a change of it: tiny vectors scaled up first.
inline float LengthWithoutUnderflow(float x, float y, float z) {
  const float length = Length3(x, y, z);
  // Below 2^-50 the squares come near the underflow range. A component of 2^-80 squares to zero,
  // but scaled by 2^64 it measures 2^-16, which scales back to 2^-80.
  if (length >= 0x1p-50f || (x == 0.0f && y == 0.0f && z == 0.0f)) return length;
  return Length3(x * 0x1p64f, y * 0x1p64f, z * 0x1p64f) * 0x1p-64f;
}

[[gnu::noinline]] void Shorten(float& x, float& y, float& z, float speedLimit, float& length) {
  const float k = speedLimit / length;
  x = x * k;
  y = y * k;
  z = z * k;
  const float shrink = std::nextafter(1.0f, 0.0f);
  // Rounding can leave the scaled vector just over the limit, so it is nudged down by the largest
  // float below 1, at most 64 times. The condition measures before it tests, so length matches the
  // final vector on every exit.
  for (int steps = 0; (length = Length3(x, y, z)) > speedLimit && steps < 64; ++steps) {
    x = x * shrink;
    y = y * shrink;
    z = z * shrink;
  }
}

}  // namespace

void StepArrays::Resize(int n) {
  for (auto* v :
       {&px,    &py,         &pz,         &vx,  &vy,  &vz,  &hx,         &hy,     &hz,
        &speed, &speedLimit, &accelLimit, &fx,  &fy,  &fz,  &askedSpeed, &weight, &npx,
        &npy,   &npz,        &nvx,        &nvy, &nvz, &nhx, &nhy,        &nhz,    &nspeed})
    v->assign(n, 0.0f);
  result.assign(n, 0);
}

// Reads the current state and requests and writes only the new-state arrays and the rejected
// count, so repeated passes do the same work.
void LimitStepArithmetic(StepArrays& a) {
  const int n = a.Count();
  int rejected = 0;
  for (int i = 0; i < n; ++i) {
    // The merge of the one request.
    const int result = a.result[i];
    const bool force = (result & STEER_FORCE) != 0;
    const bool speed = (result & STEER_SPEED) != 0;
    float ax = 0.0f, ay = 0.0f, az = 0.0f;
    const float limit = a.speedLimit[i];
    // Only fields whose flag is set are checked. A rejected request leaves the wanted velocity at
    // zero, so the agent brakes just as with no request.
    if (result != 0 &&
        ((force && !(FiniteBits(a.fx[i]) && FiniteBits(a.fy[i]) && FiniteBits(a.fz[i]))) ||
         (speed && !FiniteBits(a.askedSpeed[i])))) {
      ++rejected;
    } else if (result != 0) {
      float mx = 0.0f, my = 0.0f, mz = 0.0f;
      if (force) {
        // Adding to zero repeats the first term of a sum over requests, and turns -0 into +0.
        mx = 0.0f + a.fx[i];
        my = 0.0f + a.fy[i];
        mz = 0.0f + a.fz[i];
      }
      float scale = 1.0f;
      float forceLength = Length3(mx, my, mz);
      // Finite components can still overflow when squared, as 1e30 does. Scaling by 2^-70 makes
      // the length finite; the factor cancels in s / forceLength and is restored only where the
      // true length is needed.
      if (forceLength > std::numeric_limits<float>::max() && FiniteBits(mx) && FiniteBits(my) &&
          FiniteBits(mz)) {
        mx = mx * 0x1p-70f;
        my = my * 0x1p-70f;
        mz = mz * 0x1p-70f;
        scale = 0x1p70f;
        forceLength = Length3(mx, my, mz);
      }
      float s;
      if (speed) {
        const float w = 0.0f + a.weight[i];
        const float sum = 0.0f + w * a.askedSpeed[i];
        // The weighted mean of one request is its own speed: weight 0.5 and speed 0.8 give 0.4 /
        // 0.5 = 0.8. A weight of zero asks for a stop.
        float mean = w > 0.0f ? sum / w : 0.0f;
        mean = std::clamp(mean, 0.0f, 1.0f);
        s = mean * limit;
      } else {
        s = std::min(forceLength * scale, limit);
      }
      if (forceLength > 0.0f) {
        const float k = s / forceLength;
        ax = mx * k;
        ay = my * k;
        az = mz * k;
      } else if (speed) {
        // A speed without a direction follows the current motion, or the heading when the agent is
        // at rest.
        float hx = a.hx[i], hy = a.hy[i], hz = a.hz[i];
        if (a.speed[i] > 0.0f) {
          hx = a.vx[i];
          hy = a.vy[i];
          hz = a.vz[i];
          Normalize(hx, hy, hz);
        }
        ax = hx * s;
        ay = hy * s;
        az = hz * s;
      }
    }
    // The integration.
    const float vx = a.vx[i], vy = a.vy[i], vz = a.vz[i];
    const float cx = ax - vx, cy = ay - vy, cz = az - vz;
    const float changeLength = LengthWithoutUnderflow(cx, cy, cz);
    const float accel = a.accelLimit[i];
    float nx = ax, ny = ay, nz = az;
    // Within the limit the wanted velocity is kept exactly, not rebuilt from the change. Otherwise
    // the change is cut: from 1 towards 4 with a limit of 2 gives 3.
    if (!(changeLength <= accel)) {
      const float k = accel / changeLength;
      nx = vx + cx * k;
      ny = vy + cy * k;
      nz = vz + cz * k;
    }
    float length = LengthWithoutUnderflow(nx, ny, nz);
    // The speed limit is applied after the acceleration limit and has the last word, so this cut
    // can make the change larger than accelLimit.
    if (length > limit) Shorten(nx, ny, nz, limit, length);
    float fx = a.hx[i], fy = a.hy[i], fz = a.hz[i];
    // Standing still or moving purely along z keeps the old heading.
    if (nx != 0.0f || ny != 0.0f) {
      // Components near the smallest float measure 0 even after scaling, so they are taken as they
      // are to avoid dividing by zero.
      if (length == 0.0f) {
        fx = nx;
        fy = ny;
        fz = nz;
      } else {
        fx = nx / length;
        fy = ny / length;
        fz = nz / length;
      }
    }
    // Velocity is a displacement per step, so no time factor appears.
    a.npx[i] = a.px[i] + nx;
    a.npy[i] = a.py[i] + ny;
    a.npz[i] = a.pz[i] + nz;
    a.nvx[i] = nx;
    a.nvy[i] = ny;
    a.nvz[i] = nz;
    a.nhx[i] = fx;
    a.nhy[i] = fy;
    a.nhz[i] = fz;
    a.nspeed[i] = length;
  }
  a.rejected = rejected;
}

}  // namespace bench

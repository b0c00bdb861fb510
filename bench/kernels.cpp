// Reference kernels. The arithmetic is written out in the behaviors' order,
// operation by operation, so that with contraction off both kernels give the
// plug-ins' results bit for bit.
#include "kernels.h"

#include <cmath>

namespace bench {

namespace {

// The host's unit vector, inlined: the zero vector stays as it is.
inline void Normalize(float& x, float& y, float& z) {
  const float len = std::sqrt(x * x + y * y + z * z);
  if (len == 0.0f) return;
  x = x / len;
  y = y / len;
  z = z / len;
}

inline float Length(const Point3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The lead of the intercept point, as a multiple of the target's last displacement.
inline float LeadFactor(float d, float s, float cosine) {
  if (s >= d) return 1.0f;
  const float r = s == 0.0f ? 0.0f : d / s;
  float c = cosine;
  if (c < 0.0f) c = -2.0f * c;
  return r * c;
}

inline float ClosingSpeed(float accelLimit, float d, float r, float speedLimit) {
  if (r == 0.0f) return speedLimit;
  const float frames = d / r;
  if (std::isinf(frames)) return speedLimit;
  float w = accelLimit * frames;
  if (speedLimit < w) w = speedLimit;
  return w;
}

AgentInterface* AgentOf(SceneNode* node) {
  Object* object = node->ObjectOfNode();
  if (!object || object->ClassIdentifier() != AGENT_CLASS_ID) return nullptr;
  return static_cast<AgentInterface*>(object->FindInterface(AGENT_INTERFACE_ID));
}

void DrawHelpers(AgentInterface* agent, int display, const HelperSettings& h, Point3* goal,
                 const Point3& force) {
  if (!display || !agent->CanDraw()) return;
  if (h.displayTarget) agent->DrawSphere(goal, h.targetScale, h.targetColor);
  if (h.displayForce) {
    Point3 from = agent->GetPosition();
    Point3 to = agent->GetPosition() + force;
    agent->DrawVector(&from, &to, h.forceColor, 1);
  }
}

}  // namespace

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
  Point3 p = m.pos + (m.dir * m.speed) * k;

  const Point3 u = FNormalize(p - a);
  const float speedLimit = agent->GetSpeedLimit(t);
  const Point3 force = u * (speedLimit * weight);
  DrawHelpers(agent, display, helpers, &p, force);

  request->force = force;
  request->goal = p;
  return STEER_FORCE | STEER_GOAL;
}

void PursuitArrays::Resize(int n) {
  for (auto* v : {&ax, &ay, &az, &vx, &vy, &vz, &speed, &speedLimit, &fx, &fy, &fz, &gx, &gy, &gz})
    v->assign(n, 0.0f);
}

void LimitPursuit(PursuitArrays& a, const Motion& m, float weight) {
  const int n = a.Count();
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
    if (DotProd(velocity, u) < 0.0f && d / speedLimit < 10.0f && DotProd(velocity, m.dir) > 0.0f) {
      direction = m.dir;
      speed = (m.speed * 0.5f) / speedLimit;
    } else {
      const float accelLimit = agent->GetAccelLimit(t);
      const float r = Length(velocity - leaderVelocity);
      const float s = ClosingSpeed(accelLimit, d, r, speedLimit) + m.speed;
      if (s <= d) {
        direction = u;
        speed = s / speedLimit;
      } else {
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

}  // namespace bench

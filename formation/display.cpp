// The recorded formation in the viewports: a small wire sphere (three
// circles) at every follower's place, turning with the place. The shape is
// built once into fixed tables, so that a draw allocates nothing.
#include <cmath>

#include "formation_behavior.h"
#include "host.h"
#include "tracking.h"

Point3 unitShape[kShapeRoom];
Point3 scaledShape[kShapeRoom];
Point3 placedShape[kShapeRoom];
int shapeBuilt = 0;

namespace {

// The formation's line colour; fixed, not a parameter.
constexpr float kLineRed = 0.815f, kLineGreen = 0.976f, kLineBlue = 1.0f;

}  // namespace

void BuildShape(const Point3* centre, float radius, Point3* out) {
  const Point3 c = *centre;
  const float r = radius;
  for (int i = 0; i < kCirclePoints; ++i) {
    // Steps of 22.5 degrees, the angle formed in extended precision.
    const long double theta = static_cast<long double>(i) * static_cast<long double>(0.0625f) *
                              static_cast<long double>(360.0) *
                              static_cast<long double>(0.017453292f);
    const float s = static_cast<float>(std::sin(theta));
    const float k = static_cast<float>(std::cos(theta));
    out[i] = Point3(c.x + r * s, c.y + r * k, c.z);
    out[kCirclePoints + i] = Point3(c.x + r * s, c.y, c.z + r * k);
    out[2 * kCirclePoints + i] = Point3(c.x, c.y + r * s, c.z + r * k);
  }
  shapeBuilt = 1;
}

int FormationBehavior::DrawHelpers(TimeValue t, ViewExp* viewport) {
  if (!GetDisplayFormation(t)) return 0;
  if (FollowerCount() <= 0) return 0;
  if (OffsetRowCount() <= 0) return 0;
  SceneNode* leader = GetLeader(t);
  if (!leader) return 0;
  if (!viewport) return 0;
  GraphicsWindow* gw = viewport->getGW();
  if (!gw) return 0;

  if (!shapeBuilt) {
    const Point3 origin(0.0f, 0.0f, 0.0f);
    BuildShape(&origin, 1.0f, unitShape);
  }

  // The points are world coordinates.
  const Matrix3 identity;
  gw->setTransform(identity);
  gw->setColor(0, kLineRed, kLineGreen, kLineBlue);

  const float scale = GetDisplayScale(t);
  for (int k = 0; k < kShapePoints; ++k) {
    scaledShape[k] = Point3(scale * unitShape[k].x, scale * unitShape[k].y, scale * unitShape[k].z);
  }

  const Matrix3 leaderFrame = WithoutScale(NodeTransformAt(leader, t));
  for (int i = 0; i < FollowerCount(); ++i) {
    if (!GetFollower(t, i) || !HasOffset(i)) continue;
    const Matrix3 place = FollowerOffset(i) * leaderFrame;
    for (int k = 0; k < kShapePoints; ++k) placedShape[k] = scaledShape[k] * place;
    for (int circle = 0; circle < 3; ++circle) {
      gw->polyline(kCirclePoints, &placedShape[circle * kCirclePoints], nullptr, 1, nullptr);
    }
  }
  return 1;
}

// Only the places' centres enter the box, through the leader's full
// transform (its scale included).
void FormationBehavior::GetHelpersBox(TimeValue t, int, Box3& box) {
  if (!GetDisplayFormation(t)) return;
  if (FollowerCount() <= 0 || OffsetRowCount() <= 0) return;
  SceneNode* leader = GetLeader(t);
  if (!leader) return;
  for (int i = 0; i < FollowerCount(); ++i) {
    if (!GetFollower(t, i) || !HasOffset(i)) continue;
    const Matrix3 place = FollowerOffset(i) * NodeTransformAt(leader, t);
    box += place.GetTrans();
  }
}

// Geometry and time. Single precision throughout, each sum written out x
// first, so that results are the same in every build (no contraction).
#include "geom.h"

#include <cmath>

namespace {

constexpr float kBoxEmpty = 1.0e30f;
// Axis rows count as unit length within this of 1 (squared length).
constexpr float kUnitTolerance = 1.0e-6f;

Point3 Min(const Point3& a, const Point3& b) {
  return {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z};
}

Point3 Max(const Point3& a, const Point3& b) {
  return {a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z};
}

// p.x * r0 + p.y * r1 + p.z * r2, the axis part of a row-vector product.
Point3 Axes(const Point3& p, const Point3& r0, const Point3& r1, const Point3& r2) {
  return {p.x * r0.x + p.y * r1.x + p.z * r2.x, p.x * r0.y + p.y * r1.y + p.z * r2.y,
          p.x * r0.z + p.y * r1.z + p.z * r2.z};
}

}  // namespace

int GetTicksPerFrame() { return 160; }

// FNormalize is defined in the header; its exported copy stays for plug-ins built before it was.
[[gnu::used]] static Point3 (*const kExportedFNormalize)(const Point3&) = &FNormalize;

Matrix3::Matrix3() { IdentityMatrix(); }

Matrix3::Matrix3(bool zero) {
  if (zero) {
    m[0] = m[1] = m[2] = m[3] = Point3(0, 0, 0);
    ValidateFlags();
  } else {
    IdentityMatrix();
  }
}

Matrix3::Matrix3(const Point3& r0, const Point3& r1, const Point3& r2, const Point3& r3) {
  m[0] = r0;
  m[1] = r1;
  m[2] = r2;
  m[3] = r3;
  ValidateFlags();
}

void Matrix3::SetRow(int i, const Point3& p) {
  if (i < 0 || i > 3) return;
  m[i] = p;
  ValidateFlags();
}

void Matrix3::SetTrans(const Point3& p) {
  m[3] = p;
  ValidateFlags();
}

void Matrix3::IdentityMatrix() {
  m[0] = Point3(1, 0, 0);
  m[1] = Point3(0, 1, 0);
  m[2] = Point3(0, 0, 1);
  m[3] = Point3(0, 0, 0);
  flags = MAT_IDENT | MAT_TRANS_IDENT | MAT_ROT_IDENT | MAT_SCALE_IDENT;
}

void Matrix3::NoScale() {
  for (int i = 0; i < 3; ++i) m[i] = FNormalize(m[i]);
  ValidateFlags();
}

void Matrix3::Invert() {
  const Point3 a = m[0], b = m[1], c = m[2], t = m[3];
  // Cofactors of the axis block; the inverse is their transpose over the determinant.
  const float c00 = b.y * c.z - b.z * c.y;
  const float c01 = b.z * c.x - b.x * c.z;
  const float c02 = b.x * c.y - b.y * c.x;
  const float det = a.x * c00 + a.y * c01 + a.z * c02;
  const float inv = det != 0.0f ? 1.0f / det : 0.0f;
  if (det == 0.0f || !std::isfinite(inv) || !std::isfinite(det)) {
    // Singular: no inverse exists. Keep the result well defined by undoing
    // the translation only.
    IdentityMatrix();
    SetTrans(-t);
    return;
  }
  const Point3 r0(c00 * inv, (c.y * a.z - c.z * a.y) * inv, (a.y * b.z - a.z * b.y) * inv);
  const Point3 r1(c01 * inv, (c.z * a.x - c.x * a.z) * inv, (a.z * b.x - a.x * b.z) * inv);
  const Point3 r2(c02 * inv, (c.x * a.y - c.y * a.x) * inv, (a.x * b.y - a.y * b.x) * inv);
  m[0] = r0;
  m[1] = r1;
  m[2] = r2;
  m[3] = -Axes(t, r0, r1, r2);
  ValidateFlags();
}

void Matrix3::ValidateFlags() {
  flags = 0;
  if (m[3] == Point3(0, 0, 0)) flags |= MAT_TRANS_IDENT;
  if (m[0] == Point3(1, 0, 0) && m[1] == Point3(0, 1, 0) && m[2] == Point3(0, 0, 1)) {
    flags |= MAT_ROT_IDENT;
  }
  bool unit = true;
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(DotProd(m[i], m[i]) - 1.0f) > kUnitTolerance) unit = false;
  }
  if (unit) flags |= MAT_SCALE_IDENT;
  if ((flags & MAT_TRANS_IDENT) && (flags & MAT_ROT_IDENT)) flags |= MAT_IDENT;
}

bool Matrix3::IsIdentity() const {
  return m[0] == Point3(1, 0, 0) && m[1] == Point3(0, 1, 0) && m[2] == Point3(0, 0, 1) &&
         m[3] == Point3(0, 0, 0);
}

Matrix3& Matrix3::operator*=(const Matrix3& b) {
  *this = *this * b;
  return *this;
}

bool Matrix3::operator==(const Matrix3& b) const {
  return m[0] == b.m[0] && m[1] == b.m[1] && m[2] == b.m[2] && m[3] == b.m[3];
}

Matrix3 operator*(const Matrix3& a, const Matrix3& b) {
  return Matrix3(Axes(a.m[0], b.m[0], b.m[1], b.m[2]), Axes(a.m[1], b.m[0], b.m[1], b.m[2]),
                 Axes(a.m[2], b.m[0], b.m[1], b.m[2]),
                 Axes(a.m[3], b.m[0], b.m[1], b.m[2]) + b.m[3]);
}

Point3 operator*(const Point3& p, const Matrix3& m) {
  return Axes(p, m.m[0], m.m[1], m.m[2]) + m.m[3];
}

Point3 VectorTransform(const Matrix3& m, const Point3& v) {
  return Axes(v, m.m[0], m.m[1], m.m[2]);
}

Matrix3 Inverse(const Matrix3& m) {
  Matrix3 r = m;
  r.Invert();
  return r;
}

// Right-handed, counter-clockwise looking down the axis toward the origin;
// a row vector p turns as p * R.
Matrix3 RotateXMatrix(float radians) {
  const float c = cosf(radians), s = sinf(radians);
  return Matrix3(Point3(1, 0, 0), Point3(0, c, s), Point3(0, -s, c), Point3(0, 0, 0));
}

Matrix3 RotateYMatrix(float radians) {
  const float c = cosf(radians), s = sinf(radians);
  return Matrix3(Point3(c, 0, -s), Point3(0, 1, 0), Point3(s, 0, c), Point3(0, 0, 0));
}

Matrix3 RotateZMatrix(float radians) {
  const float c = cosf(radians), s = sinf(radians);
  return Matrix3(Point3(c, s, 0), Point3(-s, c, 0), Point3(0, 0, 1), Point3(0, 0, 0));
}

Matrix3 TransMatrix(const Point3& p) {
  return Matrix3(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), p);
}

Matrix3 ScaleMatrix(const Point3& s) {
  return Matrix3(Point3(s.x, 0, 0), Point3(0, s.y, 0), Point3(0, 0, s.z), Point3(0, 0, 0));
}

Box3::Box3() { Init(); }

Box3::Box3(const Point3& a, const Point3& b) : pmin(Min(a, b)), pmax(Max(a, b)) {}

void Box3::Init() {
  pmin = Point3(kBoxEmpty, kBoxEmpty, kBoxEmpty);
  pmax = Point3(-kBoxEmpty, -kBoxEmpty, -kBoxEmpty);
}

bool Box3::IsEmpty() const { return pmin.x > pmax.x || pmin.y > pmax.y || pmin.z > pmax.z; }

Box3& Box3::operator+=(const Point3& p) {
  pmin = Min(pmin, p);
  pmax = Max(pmax, p);
  return *this;
}

Interval& Interval::operator&=(const Interval& b) {
  if (b.start > start) start = b.start;
  if (b.end < end) end = b.end;
  // Disjoint intervals leave the empty interval in its one spelling.
  if (start > end) *this = NEVER;
  return *this;
}

// Geometry and time of the host: points, 4x3 affine transforms with row
// vectors (A * B applies A first, then B), boxes, tick times and intervals.
// Called by both sides at any time; nothing here keeps state.
#pragma once

#include <cmath>
#include <cstdint>

#include "hostapi.h"

// Signed ticks; one frame is GetTicksPerFrame() ticks.
using TimeValue = std::int32_t;
constexpr TimeValue TIME_NegInfinity = static_cast<TimeValue>(0x80000000u);
constexpr TimeValue TIME_PosInfinity = 0x7fffffff;

// either side, any time; the same answer for the life of the process
// [Units: ticks per frame] [Limit: > 0]
extern "C" HOST_API int GetTicksPerFrame();

// Three 32-bit floats; a colour uses the same layout (red, green, blue in 0..1).
struct Point3 {
  // either side, any time: values only, in single precision (every member)
  float x = 0.0f, y = 0.0f, z = 0.0f;  // [Units: world units; a colour's in 0..1]

  Point3() = default;
  constexpr Point3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

  float& operator[](int i) { return (&x)[i]; }
  const float& operator[](int i) const { return (&x)[i]; }

  Point3 operator+(const Point3& b) const { return {x + b.x, y + b.y, z + b.z}; }
  Point3 operator-(const Point3& b) const { return {x - b.x, y - b.y, z - b.z}; }
  Point3 operator-() const { return {-x, -y, -z}; }
  Point3 operator*(float f) const { return {x * f, y * f, z * f}; }
  Point3 operator/(float f) const { return {x / f, y / f, z / f}; }
  Point3& operator+=(const Point3& b) {
    x += b.x;
    y += b.y;
    z += b.z;
    return *this;
  }
  Point3& operator-=(const Point3& b) {
    x -= b.x;
    y -= b.y;
    z -= b.z;
    return *this;
  }
  bool operator==(const Point3& b) const { return x == b.x && y == b.y && z == b.z; }
  bool operator!=(const Point3& b) const { return !(*this == b); }
};

// either side, any time: values only
inline Point3 operator*(float f, const Point3& p) { return p * f; }
// Dot product, in single precision, x first.
// either side, any time: values only
inline float DotProd(const Point3& a, const Point3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Unit vector of v: v over its length, the squares summed x first in single precision; the zero
// vector, and a vector too short for its squared length to be represented, stay as they are.
// Defined here so that a behavior's call costs no call; the host still exports it.
// either side, any time (per agent during a step): values only
HOST_API inline Point3 FNormalize(const Point3& v) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (len == 0.0f) return v;
  return {v.x / len, v.y / len, v.z / len};
}

// Matrix flags, recomputed by ValidateFlags from the rows.
constexpr std::uint32_t MAT_IDENT = 0x1;        // rows are the identity
constexpr std::uint32_t MAT_TRANS_IDENT = 0x2;  // translation row is zero
constexpr std::uint32_t MAT_ROT_IDENT = 0x4;    // axis rows are the identity
constexpr std::uint32_t MAT_SCALE_IDENT = 0x8;  // axis rows have unit length

// The host's 4x3 affine transform: rows 0..2 the axes, row 3 the translation.
class HOST_API Matrix3 {
 public:
  // either side, any time: values only (every member)
  Point3 m[4];              // [Units: world units in row 3]
  std::uint32_t flags = 0;  // MAT_ bits

  // Identity.
  Matrix3();
  // Zero rows when `zero`, identity otherwise.
  explicit Matrix3(bool zero);
  Matrix3(const Point3& r0, const Point3& r1, const Point3& r2, const Point3& r3);

  Point3 GetRow(int i) const { return m[i]; }
  void SetRow(int i, const Point3& p);
  Point3 GetTrans() const { return m[3]; }
  void SetTrans(const Point3& p);
  void IdentityMatrix();
  // Removes the scale of the axis rows, keeping rotation and translation.
  void NoScale();
  // Inverts in place (affine inverse, scale and shear included). A singular
  // matrix gets identity axes and the negated translation.
  void Invert();
  void ValidateFlags();
  bool IsIdentity() const;

  Matrix3& operator*=(const Matrix3& b);
  bool operator==(const Matrix3& b) const;
  bool operator!=(const Matrix3& b) const { return !(*this == b); }
};

// either side, any time: values only
// A * B: A applied first, then B.
HOST_API Matrix3 operator*(const Matrix3& a, const Matrix3& b);
// A point as a row vector through M: rotated by the axes, moved by row 3.
HOST_API Point3 operator*(const Point3& p, const Matrix3& m);
// Only the axes: a direction through M.
HOST_API Point3 VectorTransform(const Matrix3& m, const Point3& v);
HOST_API Matrix3 Inverse(const Matrix3& m);
HOST_API Matrix3 RotateXMatrix(float radians);
HOST_API Matrix3 RotateYMatrix(float radians);
HOST_API Matrix3 RotateZMatrix(float radians);
HOST_API Matrix3 TransMatrix(const Point3& p);
HOST_API Matrix3 ScaleMatrix(const Point3& s);

// Axis-aligned box; starts empty and grows by points.
class HOST_API Box3 {
 public:
  // either side, any time: values only (every member); GetHelpersBox grows the host's box
  Point3 pmin, pmax;  // [Units: world units] [Limit: pmin <= pmax on each axis; empty: pmin > pmax]

  Box3();
  Box3(const Point3& a, const Point3& b);
  void Init();
  bool IsEmpty() const;
  Box3& operator+=(const Point3& p);
  bool operator==(const Box3& b) const { return pmin == b.pmin && pmax == b.pmax; }
};

// Two ticks, both included. FOREVER spans the whole time line.
class HOST_API Interval {
 public:
  // either side, any time: values only (every member)
  TimeValue start, end;  // [Units: ticks] [Limit: start <= end; NEVER is the empty one]

  Interval(TimeValue s, TimeValue e) : start(s), end(e) {}
  Interval() : start(TIME_NegInfinity), end(TIME_PosInfinity) {}
  TimeValue Start() const { return start; }
  TimeValue End() const { return end; }
  void Set(TimeValue s, TimeValue e) {
    start = s;
    end = e;
  }
  bool InInterval(TimeValue t) const { return t >= start && t <= end; }
  bool operator==(const Interval& b) const { return start == b.start && end == b.end; }
  // Narrows to the overlap.
  Interval& operator&=(const Interval& b);
};

#define FOREVER Interval(TIME_NegInfinity, TIME_PosInfinity)
#define NEVER Interval(TIME_NegInfinity, TIME_NegInfinity)

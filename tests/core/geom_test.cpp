// Geometry, time and texts of the host.
#include "geom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "cstr.h"

namespace {

// Rounded to float, this is not exactly a quarter turn: its cosine is about -4e-8 instead of 0.
// Results built from it are compared with Near, not with ==.
constexpr float kHalfPi = 1.57079632679f;

::testing::AssertionResult Near(const Point3& a, const Point3& b, float tol = 1e-5f) {
  // The tolerance is absolute and applies to each component. A NaN fails the comparison and so
  // counts as a difference.
  if (std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs ("
                                       << b.x << ", " << b.y << ", " << b.z << ")";
}

::testing::AssertionResult Near(const Matrix3& a, const Matrix3& b, float tol = 1e-5f) {
  // Rows 0 to 2 are the axes and row 3 is the translation. The first row that differs ends the
  // check and is named in the failure.
  for (int i = 0; i < 4; ++i) {
    auto r = Near(a.GetRow(i), b.GetRow(i), tol);
    if (!r) return r << " in row " << i;
  }
  return ::testing::AssertionSuccess();
}

// Needed beside Near and == because a singular matrix may have no expected value to compare with,
// just the demand that no division by zero shows.
bool Finite(const Matrix3& m) {
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 3; ++k) {
      if (!std::isfinite(m.GetRow(i)[k])) return false;
    }
  }
  return true;
}

// Scaled unevenly, rotated about all three axes, translated.
Matrix3 General() {
  // Products apply left to right, so the scale acts on the original axes before the rotations and
  // the translation comes last, unscaled and unrotated.
  return ScaleMatrix(Point3(2.0f, 3.0f, 0.5f)) * RotateXMatrix(0.3f) * RotateYMatrix(-1.1f) *
         RotateZMatrix(2.0f) * TransMatrix(Point3(5.0f, -7.0f, 9.0f));
}

TEST(GeomMatrix, DefaultIsIdentity) {
  Matrix3 m;
  EXPECT_TRUE(m.IsIdentity());
  EXPECT_TRUE(m.flags & MAT_IDENT);
  // The flag asks for a zero matrix: false gives the identity, true gives all zeros.
  EXPECT_TRUE(Matrix3(false).IsIdentity());
  EXPECT_EQ(Matrix3(true).GetRow(0), Point3(0, 0, 0));
}

TEST(GeomMatrix, ProductAppliesLeftFirst) {
  // Move along x, then turn a quarter about z: the origin ends on +y.
  Matrix3 move = TransMatrix(Point3(1, 0, 0));
  Matrix3 turn = RotateZMatrix(kHalfPi);
  EXPECT_TRUE(Near(Point3(0, 0, 0) * (move * turn), Point3(0, 1, 0)));
  // In the other order the turn leaves the origin in place and the move then takes it to (1, 0,
  // 0).
  EXPECT_TRUE(Near(Point3(0, 0, 0) * (turn * move), Point3(1, 0, 0)));

  Matrix3 a = General(), b = RotateXMatrix(0.7f) * TransMatrix(Point3(-1, 2, 3));
  Point3 p(0.25f, -4.0f, 1.5f);
  // The tolerance is wider here because the two sides round in a different order and the
  // coordinates are larger.
  EXPECT_TRUE(Near(p * (a * b), (p * a) * b, 1e-4f));
  Matrix3 c = a;
  c *= b;
  EXPECT_EQ(c, a * b);
}

TEST(GeomMatrix, PointAndVectorTransform) {
  Matrix3 m(Point3(1, 2, 3), Point3(4, 5, 6), Point3(7, 8, 9), Point3(10, 11, 12));
  // p.x * row0 + p.y * row1 + p.z * row2 + row3.
  EXPECT_EQ(Point3(1, 1, 1) * m, Point3(22, 26, 30));
  // A vector ignores row 3: 1+4+7, 2+5+8 and 3+6+9 give (12, 15, 18), which is the point result
  // (22, 26, 30) less the translation (10, 11, 12).
  EXPECT_EQ(VectorTransform(m, Point3(1, 1, 1)), Point3(12, 15, 18));
  EXPECT_EQ(Point3(2, 0, 0) * m, Point3(12, 15, 18));
}

// Right-handed, counter-clockwise looking down the axis toward the origin.
TEST(GeomMatrix, RotationsTurnCounterClockwise) {
  struct Case {
    const char* name;
    Matrix3 m;
    Point3 in, out;
  } cases[] = {
      {"x takes y to z", RotateXMatrix(kHalfPi), {0, 1, 0}, {0, 0, 1}},
      {"x takes z to -y", RotateXMatrix(kHalfPi), {0, 0, 1}, {0, -1, 0}},
      {"y takes z to x", RotateYMatrix(kHalfPi), {0, 0, 1}, {1, 0, 0}},
      {"y takes x to -z", RotateYMatrix(kHalfPi), {1, 0, 0}, {0, 0, -1}},
      {"z takes x to y", RotateZMatrix(kHalfPi), {1, 0, 0}, {0, 1, 0}},
      {"z takes y to -x", RotateZMatrix(kHalfPi), {0, 1, 0}, {-1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Near(c.in * c.m, c.out));
  }
}

TEST(GeomMatrix, InvertUndoesScaleRotationTranslationAndShear) {
  // The axes are not perpendicular, so an inverse that merely transposed and rescaled the rows
  // would fail here.
  Matrix3 shear(Point3(1, 0.5f, 0), Point3(0.25f, 1, 0), Point3(0, -0.75f, 2), Point3(1, 2, 3));
  for (const Matrix3& m : {General(), shear, TransMatrix(Point3(3, 4, 5))}) {
    Matrix3 inv = Inverse(m);
    EXPECT_TRUE(Near(m * inv, Matrix3(), 1e-5f));
    EXPECT_TRUE(Near(inv * m, Matrix3(), 1e-5f));
    Point3 p(1.5f, -2.0f, 0.75f);
    EXPECT_TRUE(Near((p * m) * inv, p, 1e-4f));
  }
  Matrix3 m = General();
  Matrix3 inPlace = m;
  inPlace.Invert();
  // Exact equality: the in-place form and the free function must do the same arithmetic.
  EXPECT_EQ(inPlace, Inverse(m));
}

TEST(GeomMatrix, InvertOfSingularIsWellDefined) {
  // A flattened axis has no inverse: identity axes, translation undone.
  Matrix3 flat(Point3(1, 0, 0), Point3(0, 0, 0), Point3(0, 0, 1), Point3(4, 5, 6));
  Matrix3 inv = Inverse(flat);
  EXPECT_TRUE(Finite(inv));
  // This is not a true inverse: multiplying by it leaves the axis flat and takes off just the
  // translation (4, 5, 6).
  EXPECT_EQ(inv, TransMatrix(Point3(-4, -5, -6)));
  EXPECT_TRUE(Finite(Inverse(Matrix3(true))));
}

TEST(GeomMatrix, NoScaleKeepsRotationAndTranslation) {
  Matrix3 rot = RotateXMatrix(0.3f) * RotateYMatrix(-1.1f) * RotateZMatrix(2.0f);
  Matrix3 m = ScaleMatrix(Point3(2, 3, 0.5f)) * rot * TransMatrix(Point3(5, -7, 9));
  // The scale came first, so each row is a rotation row times 2, 3 or 0.5, and bringing the rows
  // to unit length restores the rotation.
  m.NoScale();
  EXPECT_TRUE(Near(m, rot * TransMatrix(Point3(5, -7, 9)), 1e-5f));
  EXPECT_TRUE(m.flags & MAT_SCALE_IDENT);

  Matrix3 zeroAxis(Point3(2, 0, 0), Point3(0, 0, 0), Point3(0, 0, 4), Point3(1, 1, 1));
  zeroAxis.NoScale();
  // A zero row has no direction and stays zero instead of becoming NaN, while (2, 0, 0) and (0, 0,
  // 4) shrink to unit length.
  EXPECT_EQ(zeroAxis, Matrix3(Point3(1, 0, 0), Point3(0, 0, 0), Point3(0, 0, 1), Point3(1, 1, 1)));
}

TEST(GeomMatrix, ValidateFlagsFollowsTheRows) {
  struct Case {
    const char* name;
    Matrix3 m;
    std::uint32_t flags;
  } cases[] = {
      {"identity", Matrix3(), MAT_IDENT | MAT_TRANS_IDENT | MAT_ROT_IDENT | MAT_SCALE_IDENT},
      {"translation", TransMatrix(Point3(0, 0, 1)), MAT_ROT_IDENT | MAT_SCALE_IDENT},
      {"rotation", RotateZMatrix(0.5f), MAT_TRANS_IDENT | MAT_SCALE_IDENT},
      {"scale", ScaleMatrix(Point3(1, 2, 1)), MAT_TRANS_IDENT},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from meaningless bits shows that ValidateFlags replaces the flags instead of adding
    // to them. In the scale case both the rotation and the scale flag are gone, leaving the
    // translation flag.
    c.m.flags = 0xdead0;
    c.m.ValidateFlags();
    EXPECT_EQ(c.m.flags, c.flags);
  }
  Matrix3 m;
  m.SetRow(3, Point3(1, 0, 0));
  // SetRow must drop the identity flag by itself, since ValidateFlags is not called here; a stale
  // flag would misreport the matrix.
  EXPECT_FALSE(m.flags & MAT_IDENT);
  m.IdentityMatrix();
  EXPECT_TRUE(m.flags & MAT_IDENT);
}

TEST(GeomPoint, FNormalize) {
  EXPECT_EQ(FNormalize(Point3(0, 0, 0)), Point3(0, 0, 0));
  EXPECT_EQ(FNormalize(Point3(3, 0, 4)), Point3(0.6f, 0.0f, 0.8f));
  Point3 v(1.0f, 2.0f, 2.5f);
  float len = sqrtf(1.0f + 4.0f + 6.25f);
  // Compared exactly, so each component must be divided by the length; multiplying by a rounded
  // reciprocal could differ in the last bit.
  EXPECT_EQ(FNormalize(v), Point3(1.0f / len, 2.0f / len, 2.5f / len));
  // Too short for its squared length: no infinities.
  Point3 tiny = FNormalize(Point3(1e-30f, 0, 0));
  // The square of 1e-30 is 1e-60, which underflows to 0 in float, and dividing by that length
  // would give infinity.
  EXPECT_TRUE(std::isfinite(tiny.x));
}

TEST(GeomBox, StartsEmptyAndGrows) {
  Box3 box;
  EXPECT_TRUE(box.IsEmpty());
  box += Point3(1, 2, 3);
  EXPECT_FALSE(box.IsEmpty());
  EXPECT_EQ(box, Box3(Point3(1, 2, 3), Point3(1, 2, 3)));
  box += Point3(-1, 5, 0);
  // Each axis grows separately, so (1, 2, 3) and (-1, 5, 0) give corners that are neither of the
  // two points.
  EXPECT_EQ(box.pmin, Point3(-1, 2, 0));
  EXPECT_EQ(box.pmax, Point3(1, 5, 3));
  box.Init();
  EXPECT_TRUE(box.IsEmpty());
}

TEST(GeomTime, TicksAndIntervals) {
  EXPECT_EQ(GetTicksPerFrame(), 160);
  EXPECT_EQ(Interval(), FOREVER);
  Interval iv = FOREVER;
  iv &= Interval(10, 100);
  EXPECT_EQ(iv, Interval(10, 100));
  iv &= Interval(50, 200);
  EXPECT_EQ(iv, Interval(50, 100));
  EXPECT_TRUE(iv.InInterval(50));
  EXPECT_FALSE(iv.InInterval(101));
  iv &= Interval(300, 400);
  // [50, 100] and [300, 400] do not overlap. The result is NEVER itself, not an interval with its
  // ends reversed.
  EXPECT_EQ(iv, NEVER);
}

TEST(HostText, CStr) {
  CStr none(nullptr);
  EXPECT_TRUE(none.isNull());
  // A null string remembers that it is null, yet data() gives an empty text that can be read. It
  // therefore equals both \"\" and nullptr.
  EXPECT_STREQ(none.data(), "");
  EXPECT_TRUE(none == "");
  EXPECT_TRUE(none == nullptr);

  CStr a("leader");
  CStr b = a;
  EXPECT_TRUE(a == b);
  // A copy has its own buffer, so changing or destroying one string leaves the other alone.
  EXPECT_NE(a.data(), b.data());
  EXPECT_EQ(b.Length(), 6);
  CStr c = std::move(b);
  EXPECT_TRUE(c == "leader");
  EXPECT_TRUE(b.isNull());
  c = "other";
  EXPECT_FALSE(c == a);
  c = a;
  EXPECT_TRUE(c == a);
  // The source points into the buffer that c is about to replace, so the text must be copied
  // before the old buffer is released. Skipping two characters of \"leader\" leaves \"ader\".
  c = c.data() + 2;  // assigning a tail of itself
  EXPECT_TRUE(c == "ader");
  c = CStr();
  EXPECT_TRUE(c.isNull());
}

}  // namespace

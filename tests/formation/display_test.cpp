// The recorded formation in the viewport: three circles of radius
// displayScale at every follower's place, and the helpers' box.
#include <cmath>

#include "formation_fixture.h"
#include "hostsim/core/viewport_recorder.h"

namespace formation_test {
namespace {

using hostsim::DrawOp;

// Checks what the behavior sends to a recording viewport and which box it reports for the same
// recorded state. Tests start from a leader, one follower and one offset written straight into the
// block, change part of that, then run a single drawing pass and inspect the operations it left.
// The box is asked for separately, because it follows other rules than the drawing: it ignores the
// circles' size but takes up the leader's scale. A parameterized suite at the end runs the states
// in which neither call has anything to show.
float Distance(const Point3& a, const Point3& b) {
  const Point3 d = a - b;
  return std::sqrt(DotProd(d, d));
}

// Leader at (10, 0, 0) turned 90 degrees about z (its x axis is the world's
// y); follower A recorded 20 units along the leader's x axis.
class DisplayTest : public FormationTest {
 protected:
  // The offset puts A's place at (10, 20, 0): 20 along the leader's x axis, which is world y,
  // added to the leader's (10, 0, 0). B exists but is not listed until a test adds it.
  void SetUp() override {
    FormationTest::SetUp();
    if (HasFatalFailure()) return;
    leader = Plain("Leader", At(P(10, 0, 0), P(0, 0, 90)));
    a = Agent("A");
    b = Agent("B");
    SetLeader(leader);
    SetFollowers({a});
    SetOffsets({TransMatrix(P(20, 0, 0))});
  }

  // Clearing first makes view.ops hold this pass alone, so a test can count its operations.
  int Draw(TimeValue t = 0) {
    view.Clear();
    return behavior->DrawHelpers(t, &view);
  }
  // The pointers refer into view.ops, so they must be used before the next Draw clears it.
  std::vector<const DrawOp*> Polylines() const {
    std::vector<const DrawOp*> out;
    for (const DrawOp& op : view.ops) {
      if (op.kind == DrawOp::kPolyline) out.push_back(&op);
    }
    return out;
  }
  Box3 BoxAt(TimeValue t = 0) {
    Box3 box;
    behavior->GetHelpersBox(t, 0, box);
    return box;
  }
  // Every point of `line` lies `radius` from `centre`.
  void ExpectRadius(const DrawOp& line, const Point3& centre, float radius) {
    for (const Point3& p : line.points) EXPECT_NEAR(Distance(p, centre), radius, 1e-4f);
  }

  hostsim::RecordingViewport view;
  hostsim::HostNode* leader = nullptr;
  hostsim::HostNode* a = nullptr;
  hostsim::HostNode* b = nullptr;
};

TEST_F(DisplayTest, ThreeCirclesOfTheScaleAroundThePlace) {
  ASSERT_EQ(Draw(), 1);
  // One transform, one colour and three circles.
  ASSERT_EQ(view.ops.size(), 5u);
  EXPECT_EQ(view.ops[0].kind, DrawOp::kSetTransform);
  EXPECT_TRUE(view.ops[0].transform.IsIdentity());
  EXPECT_EQ(view.ops[1].kind, DrawOp::kSetColor);
  EXPECT_EQ(view.ops[1].colorKind, 0);
  EXPECT_EQ(view.ops[1].colour, P(0.815f, 0.976f, 1.0f));

  const Point3 centre(10, 20, 0);
  const std::vector<const DrawOp*> lines = Polylines();
  ASSERT_EQ(lines.size(), 3u);
  for (const DrawOp* line : lines) {
    // A full turn in steps of 22.5 degrees takes 16 points; the closed flag joins the last to the
    // first, so no point is repeated.
    ASSERT_EQ(line->points.size(), 16u);
    EXPECT_EQ(line->closed, 1);
    EXPECT_FALSE(line->hasPointColours);
    EXPECT_FALSE(line->hasEdgeFlags);
    ExpectRadius(*line, centre, 5.0f);
  }
  // Each circle starts on its second axis and turns towards its first; the
  // place's axes are the leader's: x -> world y, y -> world -x.
  ExpectNear(lines[0]->points[0], P(5, 20, 0));
  // Point 4 is a quarter turn, 4 x 22.5 = 90 degrees, so it lies on the circle's first axis: here
  // 5 along world y from the centre.
  ExpectNear(lines[0]->points[4], P(10, 25, 0));
  ExpectNear(lines[1]->points[0], P(10, 20, 5));
  ExpectNear(lines[1]->points[4], P(10, 25, 0));
  ExpectNear(lines[2]->points[0], P(10, 20, 5));
  ExpectNear(lines[2]->points[4], P(5, 20, 0));
  // Steps of 22.5 degrees.
  EXPECT_NEAR(Distance(lines[0]->points[0], lines[0]->points[1]),
              2.0f * 5.0f * std::sin(11.25f * 3.14159265f / 180.0f), 1e-4f);
}

TEST_F(DisplayTest, CirclesTurnWithThePlace) {
  // Recorded turned 90 degrees about the leader's x axis: the follower's own
  // xy plane is the leader's xz plane.
  SetOffsets({At(P(20, 0, 0), P(90, 0, 0))});
  ASSERT_EQ(Draw(), 1);
  const std::vector<const DrawOp*> lines = Polylines();
  ASSERT_EQ(lines.size(), 3u);
  const Matrix3 tm = leader->NodeWorldTransform(0);
  const Point3 centre(10, 20, 0);
  float reach = 0;
  for (const Point3& p : lines[0]->points) {
    EXPECT_NEAR(DotProd(p - centre, tm.GetRow(1)), 0.0f, 1e-4f);
    // Lying in the plane alone would also hold for a circle shrunk to a line or a point, so the
    // greatest distance along the leader's z axis must reach the full radius as well.
    reach = std::max(reach, std::fabs(DotProd(p - centre, tm.GetRow(2))));
  }
  EXPECT_NEAR(reach, 5.0f, 1e-4f);
}

TEST_F(DisplayTest, RecordedPlaceIsDrawnAtTheFollowersTransform) {
  a->SetTransform(At(P(3, 4, 5)));
  // Recording replaces the offset from SetUp by one taken from where A stands now, relative to the
  // turned leader.
  Record(0);
  ASSERT_EQ(Draw(), 1);
  const std::vector<const DrawOp*> lines = Polylines();
  ASSERT_EQ(lines.size(), 3u);
  ExpectRadius(*lines[0], P(3, 4, 5), 5.0f);
  const Box3 box = BoxAt();
  // The box holds the place itself and not the extent of the circles, so with one follower both
  // corners coincide.
  ExpectNear(box.pmin, P(3, 4, 5));
  ExpectNear(box.pmax, P(3, 4, 5));
}

TEST_F(DisplayTest, ScaledLeaderMovesTheBoxButNotTheDrawing) {
  ASSERT_EQ(Draw(), 1);
  // A copy, because the next Draw clears view.ops.
  const std::vector<DrawOp> unscaled = view.ops;
  ExpectNear(BoxAt().pmin, P(10, 20, 0));

  // The scale of 2 doubles the offset for the box: 2 x 20 = 40 along world y. The circles stay
  // around (10, 20, 0) with their old radius.
  leader->SetTransform(At(P(10, 0, 0), P(0, 0, 90), P(2, 2, 2)));
  ASSERT_EQ(Draw(), 1);
  ASSERT_EQ(view.ops.size(), unscaled.size());
  for (size_t i = 0; i < view.ops.size(); ++i) {
    ASSERT_EQ(view.ops[i].points.size(), unscaled[i].points.size());
    for (size_t k = 0; k < view.ops[i].points.size(); ++k) {
      ExpectNear(view.ops[i].points[k], unscaled[i].points[k]);
    }
  }
  const Box3 box = BoxAt();
  ExpectNear(box.pmin, P(10, 40, 0));
  ExpectNear(box.pmax, P(10, 40, 0));
}

TEST_F(DisplayTest, KeyedScaleGivesTheRadiusOfEachTime) {
  ASSERT_TRUE(HostBlock()->SetFloatKeys(kDisplayScale, {{0, 1.0f}, {kFrame, 3.0f}}));
  // The return to time 0 shows that the radius used for the later time is not kept.
  for (const auto& [t, radius] :
       {std::pair{0, 1.0f}, std::pair{kFrame, 3.0f}, std::pair{0, 1.0f}}) {
    SCOPED_TRACE(t);
    ASSERT_EQ(Draw(t), 1);
    for (const DrawOp* line : Polylines()) ExpectRadius(*line, P(10, 20, 0), radius);
  }
}

TEST_F(DisplayTest, EmptiedEntriesAreNeitherDrawnNorInTheBox) {
  SetFollowers({a, nullptr, b});
  // The emptied middle entry keeps its row, so B still pairs with the third one. If it were
  // counted, its place (10, -100, 0) would pull the box's lower corner down to y = -100.
  SetOffsets({TransMatrix(P(20, 0, 0)), TransMatrix(P(-100, 0, 0)), TransMatrix(P(0, 30, 0))});
  ASSERT_EQ(Draw(), 1);
  EXPECT_EQ(Polylines().size(), 6u);
  const Box3 box = BoxAt();
  // A at (10, 20, 0); B 30 along the leader's y, the world's -x: (-20, 0, 0).
  ExpectNear(box.pmin, P(-20, 0, 0));
  ExpectNear(box.pmax, P(10, 20, 0));
}

TEST_F(DisplayTest, OnlyEmptiedEntriesStillSetsTheTransformAndColour) {
  SetFollowers({nullptr});
  // The list has an entry, so this is not one of the hidden cases: the result is 1 although no
  // circle follows.
  ASSERT_EQ(Draw(), 1);
  ASSERT_EQ(view.ops.size(), 2u);
  EXPECT_EQ(view.ops[0].kind, DrawOp::kSetTransform);
  EXPECT_EQ(view.ops[1].kind, DrawOp::kSetColor);
  EXPECT_TRUE(BoxAt().IsEmpty());
}

TEST_F(DisplayTest, FollowerWithoutAllFourRowsIsSkipped) {
  SetFollowers({a, b});
  // Only A has a translation row; B has its three axis rows but no fourth, so it adds neither
  // circles nor a point to the box.
  SetOffsets({TransMatrix(P(20, 0, 0)), TransMatrix(P(0, 30, 0))}, 1);
  ASSERT_EQ(Draw(), 1);
  EXPECT_EQ(Polylines().size(), 3u);
  const Box3 box = BoxAt();
  ExpectNear(box.pmin, P(10, 20, 0));
  ExpectNear(box.pmax, P(10, 20, 0));

  // Now B, at entry 1, has no row in any of the four tables, with the same outcome.
  SetOffsets({TransMatrix(P(20, 0, 0))});
  ASSERT_EQ(Draw(), 1);
  EXPECT_EQ(Polylines().size(), 3u);
}

// Nothing to show: DrawHelpers returns 0 without touching the viewport and
// the box stays as it was.
enum class Hidden { kDisplayOff, kNoFollowers, kNoOffsets, kNoLeader, kOffsetsClearedByName };

class HiddenCases : public DisplayTest, public ::testing::WithParamInterface<Hidden> {};

TEST_P(HiddenCases, DrawsNothingAndLeavesTheBox) {
  switch (GetParam()) {
    case Hidden::kDisplayOff:
      ASSERT_TRUE(block->WriteValue(kDisplayFormation, 0, 0));
      break;
    case Hidden::kNoFollowers:
      SetFollowers({});
      break;
    case Hidden::kNoOffsets:
      SetOffsets({});
      break;
    case Hidden::kNoLeader:
      SetLeader(nullptr);
      break;
    case Hidden::kOffsetsClearedByName: {
      hostsim::HeadlessPanel* panel = OpenPanel();
      ASSERT_NE(panel, nullptr);
      // The choice has to be queued before the press, which runs the dialog. Confirming it fills
      // the follower list and empties the rows.
      hostsim::QueuePickByNameChoice(std::vector<std::string>{"A", "B"});
      ASSERT_TRUE(panel->Press(kSelectByName));
      ASSERT_EQ(Followers().size(), 2u);
      break;
    }
  }
  EXPECT_EQ(Draw(), 0);
  EXPECT_TRUE(view.ops.empty());
  // Starting from a box that is not empty reveals a reset as well as a growth towards (10, 20, 0).
  Box3 box(P(-1, -1, -1), P(1, 1, 1));
  const Box3 before = box;
  behavior->GetHelpersBox(0, 0, box);
  EXPECT_EQ(box, before);
}

std::string HiddenName(const ::testing::TestParamInfo<Hidden>& info) {
  // Indexed by the enumerator's value, so the order must match that of Hidden.
  static const char* const kNames[] = {"DisplayOff", "NoFollowers", "NoOffsets", "NoLeader",
                                       "OffsetsClearedByName"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Formation, HiddenCases,
                         ::testing::Values(Hidden::kDisplayOff, Hidden::kNoFollowers,
                                           Hidden::kNoOffsets, Hidden::kNoLeader,
                                           Hidden::kOffsetsClearedByName),
                         HiddenName);

}  // namespace
}  // namespace formation_test

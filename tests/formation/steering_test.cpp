// Formation steering: a follower's request for every branch of the approach,
// arrival and overshoot handling, the lookups that decide whether it steers,
// and its goal sphere and force vector.
#include <cmath>
#include <limits>

#include "formation_fixture.h"

namespace formation_test {
namespace {

constexpr TimeValue kT = kFrame;  // the step's time: the leader's second key

// A leader moving +2 along x per frame, at the origin at time kT; a follower
// F whose recorded place is 30 units along the leader's x axis. Speed limit
// 5, acceleration limit 1, weight 1.
class SteeringTest : public FormationTest {
 protected:
  void SetUp() override {
    FormationTest::SetUp();
    if (HasFatalFailure()) return;
    leader = Agent("Leader");
    MoveLeader(P(-2, 0, 0), P(0, 0, 0));
    follower = Agent("F", At(P(30, 0, 0)));
    agent = follower->Agent();
    agent->speedLimit = 5;
    agent->accelLimit = 1;
    SetLeader(leader);
    SetFollowers({follower});
    SetOffsets({TransMatrix(P(30, 0, 0))});
  }

  // The leader's positions at frames 0 and 1 (time kT).
  void MoveLeader(const Point3& before, const Point3& now, const Point3& rotDegNow = Point3(),
                  const Point3& scaleNow = Point3(1, 1, 1)) {
    hostsim::TransformKey a, b;
    a.frame = 0;
    a.position = before;
    a.rotation = rotDegNow;
    a.scale = scaleNow;
    b.frame = 1;
    b.position = now;
    b.rotation = rotDegNow;
    b.scale = scaleNow;
    leader->SetKeys({a, b});
  }

  int Steer(SceneNode* node, SteeringRequest& req, int display = 0, float weight = 1.0f) {
    behavior->UpdateTracking(kT);
    return behavior->ComputeSteering(node, kT, 0, display, weight, &req);
  }

  static SteeringRequest Sentinel() {
    SteeringRequest r;
    r.force = P(-7, -7, -7);
    r.goal = P(-8, -8, -8);
    r.speed = -9;
    r.goalSpeed = -10;
    return r;
  }
  static void ExpectUntouched(const SteeringRequest& r) {
    EXPECT_EQ(r.force, P(-7, -7, -7));
    EXPECT_EQ(r.goal, P(-8, -8, -8));
    EXPECT_EQ(r.speed, -9);
    EXPECT_EQ(r.goalSpeed, -10);
  }

  hostsim::HostNode* leader = nullptr;
  hostsim::HostNode* follower = nullptr;
  hostsim::StandInAgent* agent = nullptr;
};

struct SteerCase {
  const char* name;
  Point3 position, velocity;
  float accelLimit;
  Point3 force, goal;
  float speed;
};

// goalSpeed is the leader's 2 / 5 throughout.
const SteerCase kSteerCases[] = {
    // r = 2, W = min(1 * 30 / 2, 5) = 5, S = 7 <= 30.
    {"Approach", P(0, 0, 0), P(0, 0, 0), 1, P(5, 0, 0), P(30, 0, 0), 1.4f},
    // W = 0.1 * 30 / 2 = 1.5 under the cap, S = 3.5.
    {"ClosingSpeedBelowTheCap", P(0, 0, 0), P(0, 0, 0), 0.1f, P(5, 0, 0), P(30, 0, 0), 0.7f},
    // AL 0: no closing speed, the leader's speed alone.
    {"NoAccelerationKeepsLeaderSpeed", P(0, 0, 0), P(0, 0, 0), 0, P(5, 0, 0), P(30, 0, 0), 0.4f},
    // r = 0 so W = 5, S = 7 > 1: aim where the place will be a frame later.
    {"ArrivalAimsOneFrameAhead", P(29, 0, 0), P(2, 0, 0), 1, P(5, 0, 0), P(32, 0, 0), 1.4f},
    // S = 7 = d: the place is exactly one frame's travel away, so the goal stays.
    {"ExactlyOneFrameAwayKeepsTheGoal", P(23, 0, 0), P(2, 0, 0), 1, P(5, 0, 0), P(30, 0, 0), 1.4f},
    // Moving away from the place but against the leader's heading: approach,
    // W = 1 / 3, S = 7 / 3 > 1, so again one frame ahead.
    {"BehindMovingBackApproaches", P(29, 0, 0), P(-1, 0, 0), 1, P(5, 0, 0), P(32, 0, 0),
     (1.0f / 3.0f + 2.0f) / 5.0f},
    // Already where the place will be: no force, no speed.
    {"AlreadyWhereThePlaceWillBe", P(32, 0, 0), P(0, 0, 0), 1, P(0, 0, 0), P(32, 0, 0), 0.0f},
    {"AheadOfThePlace", P(31, 0, 0), P(3, 0, 0), 1, P(5, 0, 0), P(30, 0, 0), 0.2f},
    // d / SL = 9.8 < 10: still ahead.
    {"JustUnderTenFramesPast", P(79, 0, 0), P(3, 0, 0), 1, P(5, 0, 0), P(30, 0, 0), 0.2f},
    // d / SL = 10: no longer ahead; approach back, r = 1, W = 5, S = 7 <= 50.
    {"FiftyUnitsPastApproaches", P(80, 0, 0), P(3, 0, 0), 1, P(-5, 0, 0), P(30, 0, 0), 1.4f},
    {"AtThePlace", P(30, 0, 0), P(2, 0, 0), 1, P(0, 0, 0), P(30, 0, 0), 0.4f},
    // The leader's exact velocity: r = 0, so W = SL.
    {"LeadersExactVelocity", P(0, 0, 0), P(2, 0, 0), 1, P(5, 0, 0), P(30, 0, 0), 1.4f},
    // Also with AL 0: W = SL, not 0 times an infinite quotient.
    {"LeadersExactVelocityNoAcceleration", P(0, 0, 0), P(2, 0, 0), 0, P(5, 0, 0), P(30, 0, 0),
     1.4f},
};

void PrintTo(const SteerCase& c, std::ostream* os) { *os << c.name; }

class SteeringCases : public SteeringTest, public ::testing::WithParamInterface<SteerCase> {};

TEST_P(SteeringCases, Request) {
  const SteerCase& c = GetParam();
  agent->position = c.position;
  agent->velocity = c.velocity;
  agent->accelLimit = c.accelLimit;
  SteeringRequest req = Sentinel();
  ASSERT_EQ(Steer(follower, req), 7);
  ExpectNear(req.force, c.force);
  ExpectNear(req.goal, c.goal);
  EXPECT_FALSE(std::isnan(req.speed));
  EXPECT_NEAR(req.speed, c.speed, 1e-6f);
  EXPECT_FLOAT_EQ(req.goalSpeed, 0.4f);
}

INSTANTIATE_TEST_SUITE_P(Formation, SteeringCases, ::testing::ValuesIn(kSteerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SteeringTest, WeightScalesTheForceOnly) {
  SteeringRequest req = Sentinel();
  ASSERT_EQ(Steer(follower, req, 0, 0.5f), 7);
  ExpectNear(req.force, P(2.5f, 0, 0));
  EXPECT_FLOAT_EQ(req.speed, 1.4f);
}

TEST_F(SteeringTest, LeaderAtRestNeverPutsAFollowerAhead) {
  MoveLeader(P(0, 0, 0), P(0, 0, 0));
  agent->position = P(31, 0, 0);
  agent->velocity = P(3, 0, 0);
  SteeringRequest req = Sentinel();
  ASSERT_EQ(Steer(follower, req), 7);
  // Approach back: r = 3, W = 1 / 3, S = 1 / 3 <= 1.
  ExpectNear(req.force, P(-5, 0, 0));
  ExpectNear(req.goal, P(30, 0, 0));
  EXPECT_FLOAT_EQ(req.speed, (1.0f / 3.0f) / 5.0f);
  EXPECT_EQ(req.goalSpeed, 0.0f);
}

TEST_F(SteeringTest, PlaceTurnsWithTheLeaderAndIgnoresItsScale) {
  // At kT the leader stands at (10, 0, 0) turned 90 degrees about z and
  // scaled by 2: its x axis is the world's y axis.
  MoveLeader(P(10, -2, 0), P(10, 0, 0), P(0, 0, 90), P(2, 2, 2));
  agent->position = P(10, 0, 0);
  SteeringRequest req = Sentinel();
  ASSERT_EQ(Steer(follower, req), 7);
  ExpectNear(req.goal, P(10, 30, 0));
  ExpectNear(req.force, P(0, 5, 0));
}

TEST_F(SteeringTest, LeaderTurnedBetweenTwoCallsAtOneTimeMovesThePlace) {
  // The leader's frame is kept from call to call: a change of its keys at the same time must
  // still reach the next follower's place.
  agent->position = P(10, 0, 0);
  SteeringRequest req = Sentinel();
  ASSERT_EQ(Steer(follower, req), 7);
  ExpectNear(req.goal, P(30, 0, 0));
  MoveLeader(P(10, -2, 0), P(10, 0, 0), P(0, 0, 90), P(2, 2, 2));
  req = Sentinel();
  ASSERT_EQ(Steer(follower, req), 7);
  ExpectNear(req.goal, P(10, 30, 0));
  MoveLeader(P(-2, 0, 0), P(0, 0, 0));
  req = Sentinel();
  ASSERT_EQ(Steer(follower, req), 7);
  ExpectNear(req.goal, P(30, 0, 0));
}

TEST_F(SteeringTest, LeaderAmongItsFollowersSteersForItsOwnPlace) {
  SetFollowers({follower, leader});
  SetOffsets({TransMatrix(P(30, 0, 0)), TransMatrix(P(0, 0, 5))});
  leader->Agent()->speedLimit = 5;
  leader->Agent()->position = P(0, 0, 0);
  SteeringRequest req = Sentinel();
  ASSERT_EQ(Steer(leader, req), 7);
  ExpectNear(req.goal, P(0, 0, 5));
}

TEST_F(SteeringTest, NodeListedTwiceUsesItsFirstEntry) {
  SetFollowers({follower, follower});
  SetOffsets({TransMatrix(P(30, 0, 0)), TransMatrix(P(0, 30, 0))});
  SteeringRequest req = Sentinel();
  ASSERT_EQ(Steer(follower, req), 7);
  ExpectNear(req.goal, P(30, 0, 0));
}

TEST_F(SteeringTest, FollowerWithRowsStillSteersWhenOthersLackThem) {
  hostsim::HostNode* second = Agent("G");
  SetFollowers({follower, second});
  SetOffsets({TransMatrix(P(30, 0, 0))});
  SteeringRequest req = Sentinel();
  EXPECT_EQ(Steer(follower, req), 7);
  ExpectNear(req.goal, P(30, 0, 0));
}

// Cases in which the follower makes no request: result 0, the request as
// it was, and nothing drawn though every helper is on.
enum class NoRequest {
  kNotAnAgent,
  kNoLeader,
  kNotAFollower,
  kNoFollowers,
  kNoOffsets,
  kRowsShorterThanTheList,
  kLastRowTableShorter,
};

class NoRequestCases : public SteeringTest, public ::testing::WithParamInterface<NoRequest> {};

TEST_P(NoRequestCases, LeavesTheRequestAndDrawsNothing) {
  SceneNode* asked = follower;
  hostsim::HostNode* second = Agent("G");
  switch (GetParam()) {
    case NoRequest::kNotAnAgent: {
      hostsim::HostNode* plain = Plain("Box");
      SetFollowers({plain});
      asked = plain;
      break;
    }
    case NoRequest::kNoLeader:
      SetLeader(nullptr);
      break;
    case NoRequest::kNotAFollower:
      asked = second;
      break;
    case NoRequest::kNoFollowers:
      SetFollowers({});
      break;
    case NoRequest::kNoOffsets:
      SetOffsets({});
      break;
    case NoRequest::kRowsShorterThanTheList:
      // Rows for the first follower only; the second has no offset.
      SetFollowers({follower, second});
      asked = second;
      break;
    case NoRequest::kLastRowTableShorter:
      // Rows 0 to 2 for both followers, the translation row for the first only.
      SetFollowers({follower, second});
      SetOffsets({TransMatrix(P(30, 0, 0)), TransMatrix(P(0, 30, 0))}, 1);
      asked = second;
      break;
  }
  second->Agent()->recordCalls = true;
  second->Agent()->recordDrawsOnly = true;
  agent->recordCalls = true;
  agent->recordDrawsOnly = true;
  SteeringRequest req = Sentinel();
  EXPECT_EQ(Steer(asked, req, 1), 0);
  ExpectUntouched(req);
  EXPECT_TRUE(agent->calls.empty());
  EXPECT_TRUE(second->Agent()->calls.empty());
}

std::string NoRequestName(const ::testing::TestParamInfo<NoRequest>& info) {
  static const char* const kNames[] = {"NotAnAgent",         "NoLeader",  "NotAFollower",
                                       "NoFollowers",        "NoOffsets", "RowsShorterThanTheList",
                                       "LastRowTableShorter"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Formation, NoRequestCases,
                         ::testing::Values(NoRequest::kNotAnAgent, NoRequest::kNoLeader,
                                           NoRequest::kNotAFollower, NoRequest::kNoFollowers,
                                           NoRequest::kNoOffsets,
                                           NoRequest::kRowsShorterThanTheList,
                                           NoRequest::kLastRowTableShorter),
                         NoRequestName);

TEST_F(SteeringTest, NoRequestWhileTheOffsetsAreClearedBySelectByName) {
  hostsim::HeadlessPanel* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  hostsim::QueuePickByNameChoice(std::vector<std::string>{"F"});
  ASSERT_TRUE(panel->Press(kSelectByName));
  ASSERT_EQ(Followers(), std::vector<SceneNode*>{follower});
  SteeringRequest req = Sentinel();
  EXPECT_EQ(Steer(follower, req), 0);
  ExpectUntouched(req);
}

// ---- helpers drawn through the agent ----

class SteeringDrawTest : public SteeringTest {
 protected:
  void SetUp() override {
    SteeringTest::SetUp();
    if (HasFatalFailure()) return;
    agent->recordCalls = true;
    agent->recordDrawsOnly = true;
  }
};

TEST_F(SteeringDrawTest, GoalSphereAndForceVector) {
  agent->position = P(29, 0, 0);
  agent->velocity = P(2, 0, 0);
  ASSERT_TRUE(block->WriteValue(kTargetScale, 0, 2.5f));
  SteeringRequest req = Sentinel();
  ASSERT_EQ(Steer(follower, req, 1), 7);
  ASSERT_EQ(agent->calls.size(), 2u);
  const hostsim::AgentCall& sphere = agent->calls[0];
  EXPECT_EQ(sphere.kind, hostsim::AgentCall::kDrawSphere);
  ExpectNear(sphere.a, P(32, 0, 0));  // the goal after the one-frame lead
  EXPECT_FLOAT_EQ(sphere.radius, 2.5f);
  EXPECT_EQ(sphere.colour, P(0, 0, 0.5f));
  const hostsim::AgentCall& vector = agent->calls[1];
  EXPECT_EQ(vector.kind, hostsim::AgentCall::kDrawVector);
  ExpectNear(vector.a, P(29, 0, 0));
  ExpectNear(vector.b, P(34, 0, 0));
  EXPECT_EQ(vector.colour, P(0, 1, 1));
  EXPECT_EQ(vector.arg, 1);
}

TEST_F(SteeringDrawTest, ColoursComeFromTheBlock) {
  ASSERT_TRUE(block->WriteValue(kTargetColor, 0, P(1, 0, 0)));
  ASSERT_TRUE(block->WriteValue(kForceColor, 0, P(0, 1, 0)));
  SteeringRequest req = Sentinel();
  ASSERT_EQ(Steer(follower, req, 1), 7);
  ASSERT_EQ(agent->calls.size(), 2u);
  EXPECT_EQ(agent->calls[0].colour, P(1, 0, 0));
  EXPECT_EQ(agent->calls[1].colour, P(0, 1, 0));
}

TEST_F(SteeringDrawTest, OnlyTheVectorWhenTheTargetIsOff) {
  ASSERT_TRUE(block->WriteValue(kDisplayTarget, 0, 0));
  SteeringRequest req = Sentinel();
  ASSERT_EQ(Steer(follower, req, 1), 7);
  ASSERT_EQ(agent->calls.size(), 1u);
  EXPECT_EQ(agent->calls[0].kind, hostsim::AgentCall::kDrawVector);
}

TEST_F(SteeringDrawTest, OnlyTheSphereWhenTheForceIsOff) {
  ASSERT_TRUE(block->WriteValue(kDisplayForce, 0, 0));
  SteeringRequest req = Sentinel();
  ASSERT_EQ(Steer(follower, req, 1), 7);
  ASSERT_EQ(agent->calls.size(), 1u);
  EXPECT_EQ(agent->calls[0].kind, hostsim::AgentCall::kDrawSphere);
}

TEST_F(SteeringDrawTest, NothingDrawnWithoutDisplayOrCanDrawAndTheRequestIsTheSame) {
  agent->position = P(29, 0, 0);
  agent->velocity = P(2, 0, 0);
  SteeringRequest drawn = Sentinel();
  ASSERT_EQ(Steer(follower, drawn, 1), 7);
  agent->calls.clear();

  SteeringRequest noDisplay = Sentinel();
  ASSERT_EQ(Steer(follower, noDisplay, 0), 7);
  EXPECT_TRUE(agent->calls.empty());

  agent->canDraw = 0;
  SteeringRequest cannotDraw = Sentinel();
  ASSERT_EQ(Steer(follower, cannotDraw, 1), 7);
  EXPECT_TRUE(agent->calls.empty());

  for (const SteeringRequest* r : {&noDisplay, &cannotDraw}) {
    EXPECT_EQ(r->force, drawn.force);
    EXPECT_EQ(r->goal, drawn.goal);
    EXPECT_EQ(r->speed, drawn.speed);
    EXPECT_EQ(r->goalSpeed, drawn.goalSpeed);
  }
}

}  // namespace
}  // namespace formation_test

// Intercept steering through the loaded pursuit module: one row per branch
// of the lead factor and of the helpers, with the target's motion set up by
// tracking a moving node.
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "hostsim/core/scene.h"
#include "support/plugin_fixture.h"

namespace {

// Checks where the behavior steers and what it draws, using a scripted agent and a target whose
// motion comes only from tracking. A table row fills the block and the agent, UpdateTracking runs
// at two successive frames to record the target's position and displacement, and ComputeSteering
// then answers from that record. The tracking calls must come first, since steering does not look
// up the target's current place itself. The tests after the table cover the order of calls to the
// agent, the state before any tracking, and the behavior's own helper methods. F is one frame in
// ticks.
constexpr TimeValue F = 160;
// Frame 20, or 3200 ticks, which leaves room for the earlier tracking call at 3040.
constexpr TimeValue kNow = 20 * F;

using hostsim::AgentCall;

// What a row changes from the plain set-up (a target node, an agent, helpers on).
enum Option : int {
  // Each option is its own bit, so a row can join them, as NeitherHelper does with kNoSphere |
  // kNoForce.
  kOwnNode = 1 << 0,     // the agent pursues its own node
  kNoTarget = 1 << 1,    // nothing picked
  kNoAgent = 1 << 2,     // the steered node is no agent
  kDisplayOff = 1 << 3,  // the simulation shows no helpers
  kCannotDraw = 1 << 4,  // the agent refuses drawing
  kNoSphere = 1 << 5,    // displayTarget off
  kNoForce = 1 << 6,     // displayForce off
};

// The goal is the target's position plus its displacement times a lead in frames. For SameHeading
// the distance is 10 and the speed 2, so the lead is 5 and the goal is 10 + 5 * 1 = 15. Head-on
// the lead doubles to 10, giving 10 - 10 * 0.5 = 5. The force points from the agent to the goal
// with length weight * speed limit, here 0.5 * 4 = 2.
struct SteerCase {
  const char* name;
  // Agent: position, velocity, speed.
  Point3 a, v;
  // Set apart from the length of v, so a row can pair a plain heading with an extreme speed, as
  // TinySpeedStaysFinite does.
  float s;
  // Target: position now and its displacement over the last frame.
  Point3 t, disp;
  // Expected.
  int result;
  // Compared only when the expected result is nonzero; rows expecting 0 put O here as filler.
  Point3 goal, force;
  // The last two members have defaults so that most rows can leave them out, but a row that sets
  // options must spell out the weight too.
  float weight = 0.5f;
  int options = 0;
};

// Rows show by name in test output.
void PrintTo(const SteerCase& c, std::ostream* os) { *os << c.name; }

// Small enough that 10 / 1e-38 = 1e39 exceeds the largest float, about 3.4e38, yet still not zero,
// so the row does not fall under the agent at rest.
const float kTiny = 1e-38f;
// The distance from the origin to the goal (2, 1, 0) in the one-frame row; a force of length 2
// along it is (4, 2, 0) / sqrt(5).
const float kRootFive = std::sqrt(5.0f);
// Stands for the origin as well as for zero velocity, displacement and force.
const Point3 O(0, 0, 0);

// Weight 0.5 and speed limit 4 unless said otherwise, so a nonzero force has length 2.
// clang-format off
const SteerCase kCases[] = {
  // name                         A           V           s   T           disp
  //                              result goal force [weight options]
  {"SameHeading",                 O, {2, 0, 0}, 2, {10, 0, 0}, {1, 0, 0},
                                  3, {15, 0, 0}, {2, 0, 0}},
  {"RightAngles",                 O, {0, 2, 0}, 2, {10, 0, 0}, {1, 0, 0},
                                  3, {10, 0, 0}, {2, 0, 0}},
  {"HeadOnDoublesTheLead",        O, {2, 0, 0}, 2, {10, 0, 0}, {-0.5f, 0, 0},
                                  3, {5, 0, 0}, {2, 0, 0}},
  {"WithinOneFrameWhateverTheHeading", O, {0, 0, 3}, 3, {2, 0, 0}, {0, 1, 0},
                                  3, {2, 1, 0}, {4 / kRootFive, 2 / kRootFive, 0}},
  // At right angles the lead would be 0; a speed equal to the distance takes one frame.
  {"SpeedEqualsDistance",         O, {0, 10, 0}, 10, {10, 0, 0}, {1, 0, 0},
                                  3, {11, 0, 0}, {2, 0, 0}},
  {"JustSlowerThanTheDistance",   O, {0, 10, 0}, std::nextafter(10.0f, 0.0f), {10, 0, 0}, {1, 0, 0},
                                  3, {10, 0, 0}, {2, 0, 0}},
  {"TargetAtRest",                O, {2, 0, 0}, 2, {0, 10, 0}, O,
                                  3, {0, 10, 0}, {0, 2, 0}},
  {"AgentAtRestLeadsByNothing",   O, O, 0, {10, 0, 0}, {1, 0, 0},
                                  3, {10, 0, 0}, {2, 0, 0}},
  {"AgentOnItsInterceptPoint",    {10, 1, 0}, {0, 1, 0}, 1, {10, 0, 0}, {0, 1, 0},
                                  3, {10, 1, 0}, O},
  {"WeightZero",                  O, {2, 0, 0}, 2, {10, 0, 0}, {1, 0, 0},
                                  3, {15, 0, 0}, O, 0.0f},
  // d / s overflows: steer for the target itself.
  {"TinySpeedStaysFinite",        O, {1, 0, 0}, kTiny, {10, 0, 0}, {1, 0, 0},
                                  3, {10, 0, 0}, {2, 0, 0}},
  // A huge but finite lead is kept as the formula gives it.
  {"SmallSpeedKeepsAFiniteLead",  O, {1, 0, 0}, 1e-15f, {10, 0, 0}, {1, 0, 0},
                                  3, {10 + 10 / 1e-15f, 0, 0}, {2, 0, 0}},
  {"OwnNodeIsNoTarget",           O, {2, 0, 0}, 2, O, {1, 0, 0},
                                  0, O, O, 0.5f, kOwnNode},
  {"NoTarget",                    O, {2, 0, 0}, 2, {10, 0, 0}, {1, 0, 0},
                                  0, O, O, 0.5f, kNoTarget},
  {"NoAgent",                     O, {2, 0, 0}, 2, {10, 0, 0}, {1, 0, 0},
                                  0, O, O, 0.5f, kNoAgent},
  {"DisplayOff",                  O, {2, 0, 0}, 2, {10, 0, 0}, {1, 0, 0},
                                  3, {15, 0, 0}, {2, 0, 0}, 0.5f, kDisplayOff},
  {"CannotDraw",                  O, {2, 0, 0}, 2, {10, 0, 0}, {1, 0, 0},
                                  3, {15, 0, 0}, {2, 0, 0}, 0.5f, kCannotDraw},
  {"OnlyTheForce",                O, {2, 0, 0}, 2, {10, 0, 0}, {1, 0, 0},
                                  3, {15, 0, 0}, {2, 0, 0}, 0.5f, kNoSphere},
  {"OnlyTheSphere",               O, {2, 0, 0}, 2, {10, 0, 0}, {1, 0, 0},
                                  3, {15, 0, 0}, {2, 0, 0}, 0.5f, kNoForce},
  {"NeitherHelper",               O, {2, 0, 0}, 2, {10, 0, 0}, {1, 0, 0},
                                  3, {15, 0, 0}, {2, 0, 0}, 0.5f, kNoSphere | kNoForce},
};
// clang-format on

class PursuitSteeringTest : public ::testing::TestWithParam<SteerCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(plugin_.ok()) << plugin_.error(); }
  void TearDown() override { hostsim::Scene::Current().Clear(); }

  testsupport::LoadedPlugin plugin_{"Pursuit.dlo"};
};

void ExpectPoint(const Point3& got, const Point3& want, const char* what) {
  SCOPED_TRACE(what);
  // The tolerance grows with the expected size, because floats near 1e16, the goal of
  // SmallSpeedKeepsAFiniteLead, are about 1e9 apart. A goal of 15 is allowed 1.5e-4, and small
  // values never get less than 1e-5.
  const float tol =
      1e-5f * std::max(1.0f, std::fabs(want.x) + std::fabs(want.y) + std::fabs(want.z));
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

// The agent's log mixes questions with drawing; this keeps the drawing calls in their original
// order, so the caller can check by index which came first.
std::vector<AgentCall> Draws(const std::vector<AgentCall>& calls) {
  std::vector<AgentCall> draws;
  for (const AgentCall& c : calls) {
    if (c.kind == AgentCall::kDrawSphere || c.kind == AgentCall::kDrawVector) draws.push_back(c);
  }
  return draws;
}

TEST_P(PursuitSteeringTest, Steers) {
  const SteerCase& c = GetParam();
  hostsim::Scene& scene = hostsim::Scene::Current();
  BaseBehavior* behavior = plugin_.Create();
  ASSERT_NE(behavior, nullptr);
  ParameterBlock* block = behavior->ParamBlockAt(0);
  const bool showSphere = !(c.options & kNoSphere), showForce = !(c.options & kNoForce);
  ASSERT_TRUE(block->WriteValue(4, 0, showSphere ? 1 : 0));
  ASSERT_TRUE(block->WriteValue(7, 0, showForce ? 1 : 0));
  // Radius and sphere colour are set away from their defaults, 5 and (0, 0, 0.5), so the drawn
  // sphere proves that they were read from the block.
  ASSERT_TRUE(block->WriteValue(5, 0, 2.5f));
  ASSERT_TRUE(block->WriteValue(3, 0, Point3(1, 0, 0)));

  hostsim::HostNode* node =
      (c.options & kNoAgent) ? scene.CreateNode("rock") : scene.CreateAgentNode("pursuer");
  hostsim::StandInAgent* agent = node->Agent();
  // A node made by CreateNode has no agent, so the kNoAgent row skips this set-up and later counts
  // as having drawn nothing.
  if (agent) {
    agent->position = c.a;
    agent->velocity = c.v;
    agent->speed = c.s;
    agent->speedLimit = 4.0f;
    agent->canDraw = (c.options & kCannotDraw) ? 0 : 1;
  }

  // The target moves by `disp` over the frame before kNow.
  hostsim::HostNode* target = (c.options & kOwnNode) ? node : scene.CreateNode("target");
  // Without a pick the target node still exists and moves, so only the missing parameter can
  // explain the result 0.
  if (!(c.options & kNoTarget)) {
    ASSERT_TRUE(block->WriteValue(2, 0, static_cast<SceneNode*>(target)));
  }
  // Two records one frame apart give the displacement. For SameHeading the target is tracked at 9
  // and then at 10, which makes it (1, 0, 0) per frame.
  target->SetTransform(TransMatrix(c.t - c.disp));
  behavior->UpdateTracking(kNow - F);
  target->SetTransform(TransMatrix(c.t));
  behavior->UpdateTracking(kNow);
  // Switched on only now, so the log holds nothing but the calls that ComputeSteering makes.
  if (agent) agent->recordCalls = true;

  const int display = (c.options & kDisplayOff) ? 0 : 1;
  // No row expects 99, so a field still holding it was not written. Both speed fields must stay so
  // in every row, and force and goal must too when the result is 0.
  const float sentinel = 99.0f;
  SteeringRequest request{
      {sentinel, sentinel, sentinel}, {sentinel, sentinel, sentinel}, sentinel, sentinel};
  const int result = behavior->ComputeSteering(node, kNow, 0, display, c.weight, &request);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(request.speed, sentinel);
  EXPECT_EQ(request.goalSpeed, sentinel);

  const std::vector<AgentCall> draws = agent ? Draws(agent->calls) : std::vector<AgentCall>{};
  if (c.result == 0) {
    EXPECT_EQ(request.force, Point3(sentinel, sentinel, sentinel));
    EXPECT_EQ(request.goal, Point3(sentinel, sentinel, sentinel));
    EXPECT_TRUE(draws.empty());
  } else {
    // An overflowing lead that reached the goal would stop the test here, before the comparisons
    // and the drawing checks.
    ASSERT_TRUE(std::isfinite(request.goal.x) && std::isfinite(request.goal.y) &&
                std::isfinite(request.goal.z));
    ExpectPoint(request.goal, c.goal, "goal");
    ExpectPoint(request.force, c.force, "force");

    // Sphere first, then the force from the agent, each only when switched on.
    const bool drawing = !(c.options & (kDisplayOff | kCannotDraw));
    // Counts the drawings accounted for so far. With the sphere off, the vector is expected at
    // index 0; the size check at the end catches any extra drawing.
    std::size_t next = 0;
    if (drawing && showSphere) {
      ASSERT_LT(next, draws.size());
      const AgentCall& sphere = draws[next++];
      EXPECT_EQ(sphere.kind, AgentCall::kDrawSphere);
      // Compared exactly, unlike the goal above: the sphere must sit on the very point that was
      // returned.
      EXPECT_EQ(sphere.a, request.goal);
      EXPECT_EQ(sphere.radius, 2.5f);
      EXPECT_EQ(sphere.colour, Point3(1, 0, 0));
    }
    if (drawing && showForce) {
      ASSERT_LT(next, draws.size());
      const AgentCall& vector = draws[next++];
      EXPECT_EQ(vector.kind, AgentCall::kDrawVector);
      EXPECT_EQ(vector.a, c.a);
      // The vector shows the force as returned, with weight and speed limit already applied.
      EXPECT_EQ(vector.b, c.a + request.force);
      // No row writes the force colour, so this is the parameter's default.
      EXPECT_EQ(vector.colour, Point3(0, 1, 1));
      EXPECT_EQ(vector.arg, 1);
    }
    EXPECT_EQ(draws.size(), next);
  }
  behavior->DestroySelf();
}

INSTANTIATE_TEST_SUITE_P(Cases, PursuitSteeringTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SteerCase>& info) {
                           // The name becomes part of the test's name, for which GoogleTest
                           // accepts only letters, digits and underscores, without duplicates.
                           return std::string(info.param.name);
                         });

// For tests that need one behavior and no table row. The behavior is destroyed before the scene is
// cleared, so it goes while the nodes its block refers to still exist.
class PursuitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin_.ok()) << plugin_.error();
    behavior_ = plugin_.Create();
    ASSERT_NE(behavior_, nullptr);
  }
  void TearDown() override {
    if (behavior_) behavior_->DestroySelf();
    hostsim::Scene::Current().Clear();
  }

  testsupport::LoadedPlugin plugin_{"Pursuit.dlo"};
  BaseBehavior* behavior_ = nullptr;
};

TEST_F(PursuitTest, AsksTheAgentInOrderAndThePositionAgainForEachEndOfTheVector) {
  hostsim::Scene& scene = hostsim::Scene::Current();
  hostsim::HostNode* node = scene.CreateAgentNode("pursuer");
  hostsim::HostNode* target = scene.CreateNode("target");
  target->SetTransform(TransMatrix(Point3(10, 0, 0)));
  ASSERT_TRUE(behavior_->ParamBlockAt(0)->WriteValue(2, 0, static_cast<SceneNode*>(target)));
  behavior_->UpdateTracking(kNow);
  hostsim::StandInAgent* agent = node->Agent();
  agent->recordCalls = true;

  SteeringRequest request{};
  ASSERT_EQ(behavior_->ComputeSteering(node, kNow, 0, 1, 1.0f, &request), 3);
  std::vector<AgentCall::Kind> kinds;
  for (const AgentCall& c : agent->calls) kinds.push_back(c.kind);
  const std::vector<AgentCall::Kind> expected = {
      AgentCall::kGetPosition,   AgentCall::kGetVelocity, AgentCall::kGetSpeed,
      AgentCall::kGetSpeedLimit, AgentCall::kCanDraw,     AgentCall::kDrawSphere,
      AgentCall::kGetPosition,   AgentCall::kGetPosition, AgentCall::kDrawVector};
  // The checks below pick calls by their place in this list: 5 is the sphere and 3 the speed
  // limit.
  EXPECT_EQ(kinds, expected);
  // Defaults: radius 5, the two default colours.
  const AgentCall& sphere = agent->calls[5];
  EXPECT_EQ(sphere.radius, 5.0f);
  EXPECT_EQ(sphere.colour, Point3(0, 0, 0.5f));
  EXPECT_EQ(sphere.a, Point3(10, 0, 0));
  // The speed limit must be asked for at the time being steered for, not at some fixed time.
  EXPECT_EQ(agent->calls[3].t, kNow);
}

TEST_F(PursuitTest, BeforeAnyTrackingTheRecordStartsAtTheOrigin) {
  hostsim::Scene& scene = hostsim::Scene::Current();
  hostsim::HostNode* node = scene.CreateAgentNode("pursuer");
  node->Agent()->position = Point3(0, 0, -10);
  hostsim::HostNode* target = scene.CreateNode("target");
  // Far from the origin on purpose: with no UpdateTracking call, a goal at (0, 0, 0) shows that
  // the record was used and not the node's transform.
  target->SetTransform(TransMatrix(Point3(50, 50, 50)));
  ASSERT_TRUE(behavior_->ParamBlockAt(0)->WriteValue(2, 0, static_cast<SceneNode*>(target)));

  SteeringRequest request{};
  ASSERT_EQ(behavior_->ComputeSteering(node, 0, 0, 0, 1.0f, &request), 3);
  EXPECT_EQ(request.goal, Point3(0, 0, 0));
  EXPECT_EQ(request.force, Point3(0, 0, 1));
}

// Helpers are drawn through the agent during ComputeSteering, so the behavior's own drawing call
// returns 0. The box passed in is not empty, which shows that it is neither grown nor reset.
TEST_F(PursuitTest, DrawsNoOwnHelpers) {
  EXPECT_EQ(behavior_->DrawHelpers(0, nullptr), 0);
  Box3 box(Point3(-1, -2, -3), Point3(1, 2, 3));
  behavior_->GetHelpersBox(0, 0, box);
  EXPECT_EQ(box, Box3(Point3(-1, -2, -3), Point3(1, 2, 3)));
}

}  // namespace

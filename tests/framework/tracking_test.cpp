// Tracking of the followed node, through the loaded pursuit module: what is
// sampled when, and what the record then holds.
#include <cmath>
#include <vector>

#include "hostsim/core/scene.h"
#include "hostsim/sim/tracking_record.h"
#include "support/plugin_fixture.h"

namespace {

constexpr TimeValue F = 160;

// The record as the steering sees it: the target's position, and its
// displacement over the last frame.
struct Seen {
  Point3 pos, disp;
};

class TrackingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin_.ok()) << plugin_.error();
    behavior_ = plugin_.Create();
    ASSERT_NE(behavior_, nullptr);
    hostsim::Scene& scene = hostsim::Scene::Current();
    // An agent at rest steers for the target's position (no lead); one fast
    // enough to be within a frame steers one frame ahead of it.
    restProbe_ = scene.CreateAgentNode("rest probe");
    restProbe_->Agent()->position = Point3(-1000.0f, 0.0f, 0.0f);
    fastProbe_ = scene.CreateAgentNode("fast probe");
    fastProbe_->Agent()->speed = 1e30f;
  }
  void TearDown() override {
    if (behavior_) behavior_->DestroySelf();
    hostsim::Scene::Current().Clear();
  }

  hostsim::HostNode* MovingNode(const char* name, Point3 at0, Point3 perFrame) {
    hostsim::HostNode* node = hostsim::Scene::Current().CreateNode(name);
    node->SetKeys({{0, at0, {}, {1, 1, 1}}, {100, at0 + perFrame * 100.0f, {}, {1, 1, 1}}});
    node->recordEvaluations = true;
    return node;
  }
  void Follow(SceneNode* node) { ASSERT_TRUE(behavior_->ParamBlockAt(0)->WriteValue(2, 0, node)); }
  Seen Look() {
    SteeringRequest rest{}, fast{};
    EXPECT_EQ(behavior_->ComputeSteering(restProbe_, 0, 0, 0, 1.0f, &rest), 3);
    EXPECT_EQ(behavior_->ComputeSteering(fastProbe_, 0, 0, 0, 1.0f, &fast), 3);
    return {rest.goal, fast.goal - rest.goal};
  }

  testsupport::LoadedPlugin plugin_{"Pursuit.dlo"};
  BaseBehavior* behavior_ = nullptr;
  hostsim::HostNode* restProbe_ = nullptr;
  hostsim::HostNode* fastProbe_ = nullptr;
};

using Times = std::vector<TimeValue>;

// Keyed positions come from the host's interpolation; allow its rounding.
void ExpectNear(const Point3& got, const Point3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-4f);
  EXPECT_NEAR(got.y, want.y, 1e-4f);
  EXPECT_NEAR(got.z, want.z, 1e-4f);
}

TEST_F(TrackingTest, SamplesTwiceAtFirstThenOncePerConsecutiveFrame) {
  hostsim::HostNode* target = MovingNode("target", Point3(0, 0, 0), Point3(3, 0, 0));
  Follow(target);

  behavior_->UpdateTracking(10 * F);
  EXPECT_EQ(target->evaluatedAt, (Times{9 * F, 10 * F}));
  Seen seen = Look();
  ExpectNear(seen.pos, Point3(30, 0, 0));
  ExpectNear(seen.disp, Point3(3, 0, 0));

  target->evaluatedAt.clear();
  behavior_->UpdateTracking(11 * F);
  behavior_->UpdateTracking(12 * F);
  EXPECT_EQ(target->evaluatedAt, (Times{11 * F, 12 * F}));
  seen = Look();
  ExpectNear(seen.pos, Point3(36, 0, 0));
  ExpectNear(seen.disp, Point3(3, 0, 0));
  // The steering reads the record; it never samples the target.
  EXPECT_EQ(target->evaluatedAt, (Times{11 * F, 12 * F}));

  // A step of two frames samples the frame before afresh.
  target->evaluatedAt.clear();
  behavior_->UpdateTracking(14 * F);
  EXPECT_EQ(target->evaluatedAt, (Times{13 * F, 14 * F}));
  ExpectNear(Look().disp, Point3(3, 0, 0));

  // So does a second update at the same time.
  target->evaluatedAt.clear();
  behavior_->UpdateTracking(14 * F);
  EXPECT_EQ(target->evaluatedAt, (Times{13 * F, 14 * F}));
  ExpectNear(Look().disp, Point3(3, 0, 0));

  // After a reset the first update samples twice again.
  target->evaluatedAt.clear();
  behavior_->ResetTracking(0);
  behavior_->UpdateTracking(15 * F);
  EXPECT_EQ(target->evaluatedAt, (Times{14 * F, 15 * F}));
}

// The record itself, read where the host reads it.
TEST_F(TrackingTest, RecordHoldsTheDirectionDividedComponentByComponent) {
  // Over (1, 6, 0), y / length and y * (1 / length) differ in single precision.
  const Point3 d(1, 6, 0);
  hostsim::HostNode* target = hostsim::Scene::Current().CreateNode("target");
  target->SetKeys({{0, Point3(0, 0, 0), {}, {1, 1, 1}}, {1, d, {}, {1, 1, 1}}});
  Follow(target);
  behavior_->UpdateTracking(F);
  const BehaviorTracking* rec = hostsim::TrackingRecordOf(behavior_);
  ASSERT_NE(rec, nullptr);
  const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  const float inverse = 1.0f / length;
  ASSERT_NE(d.y / length, d.y * inverse);
  EXPECT_EQ(rec->trackPos, d);
  EXPECT_EQ(rec->trackSpeed, length);
  EXPECT_EQ(rec->trackDir.x, d.x / length);
  EXPECT_EQ(rec->trackDir.y, d.y / length);
  EXPECT_EQ(rec->trackDir.z, d.z / length);
}

TEST_F(TrackingTest, ResetChangesOnlyTheTime) {
  hostsim::HostNode* target = MovingNode("target", Point3(1, 2, 3), Point3(0, 0, 2));
  Follow(target);
  behavior_->UpdateTracking(7 * F);
  const BehaviorTracking* rec = hostsim::TrackingRecordOf(behavior_);
  ASSERT_NE(rec, nullptr);
  const BehaviorTracking before = *rec;
  ASSERT_EQ(before.trackTime, 7 * F);
  behavior_->ResetTracking(0);
  EXPECT_EQ(rec->trackTime, TIME_NegInfinity);
  EXPECT_EQ(rec->trackPos, before.trackPos);
  EXPECT_EQ(rec->trackDir, before.trackDir);
  EXPECT_EQ(rec->trackPrevPos, before.trackPrevPos);
  EXPECT_EQ(rec->trackSpeed, before.trackSpeed);
}

TEST_F(TrackingTest, NodeAtRestHasNoSpeedAndNoDirection) {
  hostsim::HostNode* target = hostsim::Scene::Current().CreateNode("still");
  target->SetTransform(TransMatrix(Point3(4, 5, 6)));
  Follow(target);
  behavior_->UpdateTracking(3 * F);
  Seen seen = Look();
  ExpectNear(seen.pos, Point3(4, 5, 6));
  ExpectNear(seen.disp, Point3(0, 0, 0));
}

TEST_F(TrackingTest, NoNodeChangesNothingAndKeepsTheOldTime) {
  hostsim::HostNode* target = MovingNode("target", Point3(0, 0, 0), Point3(0, 2, 0));
  Follow(target);
  behavior_->UpdateTracking(5 * F);
  Follow(nullptr);
  behavior_->UpdateTracking(6 * F);
  Follow(target);
  Seen seen = Look();
  ExpectNear(seen.pos, Point3(0, 10, 0));
  ExpectNear(seen.disp, Point3(0, 2, 0));

  // The record still says 5F, so an update at 6F reuses its position.
  target->evaluatedAt.clear();
  behavior_->UpdateTracking(6 * F);
  EXPECT_EQ(target->evaluatedAt, (Times{6 * F}));
  ExpectNear(Look().pos, Point3(0, 12, 0));
}

TEST_F(TrackingTest, ReplacedNodeGivesTheJumpForOneStep) {
  hostsim::HostNode* first = hostsim::Scene::Current().CreateNode("first");
  first->SetTransform(TransMatrix(Point3(0, 0, 0)));
  hostsim::HostNode* second = hostsim::Scene::Current().CreateNode("second");
  second->SetTransform(TransMatrix(Point3(0, 0, 10)));
  second->recordEvaluations = true;

  Follow(first);
  behavior_->UpdateTracking(F);
  Follow(second);
  behavior_->UpdateTracking(2 * F);
  EXPECT_EQ(second->evaluatedAt, (Times{2 * F}));
  Seen seen = Look();
  ExpectNear(seen.pos, Point3(0, 0, 10));
  ExpectNear(seen.disp, Point3(0, 0, 10));

  behavior_->UpdateTracking(3 * F);
  ExpectNear(Look().disp, Point3(0, 0, 0));
}

TEST_F(TrackingTest, MovedBetweenUpdatesBySetTransform) {
  hostsim::HostNode* target = hostsim::Scene::Current().CreateNode("target");
  Follow(target);
  target->SetTransform(TransMatrix(Point3(1, 1, 1)));
  behavior_->UpdateTracking(0);
  target->SetTransform(TransMatrix(Point3(4, 5, 1)));
  behavior_->UpdateTracking(F);
  Seen seen = Look();
  ExpectNear(seen.pos, Point3(4, 5, 1));
  // Speed 5 along (0.6, 0.8, 0).
  ExpectNear(seen.disp, Point3(3, 4, 0));
}

TEST_F(TrackingTest, AgentsAreSampledFromTheSimulationOnlyWhileItMovesThem) {
  hostsim::HostNode* target = hostsim::Scene::Current().CreateAgentNode("agent target");
  target->SetKeys({{0, Point3(0, 0, 0), {}, {1, 1, 1}}, {10, Point3(10, 0, 0), {}, {1, 1, 1}}});
  target->recordEvaluations = true;
  hostsim::StandInAgent* agent = target->Agent();
  ASSERT_NE(agent, nullptr);
  std::vector<TimeValue> simAsked;
  agent->simTransform = [&](SceneNode* node, TimeValue t) {
    EXPECT_EQ(node, target);
    simAsked.push_back(t);
    return TransMatrix(Point3(0, 0, -static_cast<float>(t / F)));
  };
  Follow(target);

  // Not simulating: a plain node.
  agent->simulating = 0;
  behavior_->UpdateTracking(5 * F);
  EXPECT_EQ(target->evaluatedAt, (Times{4 * F, 5 * F}));
  EXPECT_TRUE(simAsked.empty());
  ExpectNear(Look().pos, Point3(5, 0, 0));

  // Simulating: only the simulation knows where it is.
  target->evaluatedAt.clear();
  agent->simulating = 1;
  behavior_->ResetTracking(0);
  behavior_->UpdateTracking(7 * F);
  EXPECT_TRUE(target->evaluatedAt.empty());
  EXPECT_EQ(simAsked, (Times{6 * F, 7 * F}));
  Seen seen = Look();
  ExpectNear(seen.pos, Point3(0, 0, -7));
  ExpectNear(seen.disp, Point3(0, 0, -1));
}

}  // namespace

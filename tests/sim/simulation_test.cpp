// The agent simulation: the order of its calls, how it merges requests and
// integrates, what the agents answer while it runs, and what it records.
// Behaviors here are test doubles on the host's behavior base, so every
// number is known.
#include "hostsim/sim/simulation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "hostsim/core/scene.h"

namespace {

using hostsim::AgentCall;
using hostsim::HostNode;
using hostsim::RequestMerge;
using hostsim::Scene;
using hostsim::SimAgentSetup;
using hostsim::SimAssignment;
using hostsim::SimBehavior;
using hostsim::SimOptions;
using hostsim::Simulation;

// Runs the simulation with small scripted behaviors and compares its velocities, positions,
// transforms, call order and helper records with numbers worked out by hand. The first group tests
// the merge and velocity functions alone; the second drives a Simulation, either with Run or with
// Begin, Step and End where a test looks in between. In each step the behaviors in use are
// tracked, then each agent's requests are merged into an asked velocity, the velocity moves toward
// it, and the position moves by the new velocity. Nodes live in the shared Scene::Current(), which
// the fixture clears around each test.
constexpr TimeValue kFrame = 160;

// Allocation counting through the address sanitizer's hooks, in the sanitizer build the test
// command uses; elsewhere the allocation test is skipped.
#if defined(__SANITIZE_ADDRESS__)
#define SIM_COUNTS_ALLOCATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Asked in a nested condition because a preprocessor without __has_feature could not parse the
// call, even behind a defined() test on the same line.
#define SIM_COUNTS_ALLOCATIONS 1
#endif
#endif

#ifdef SIM_COUNTS_ALLOCATIONS
// Declared by hand, so no sanitizer header is needed. The test below takes a nonzero result as
// installed.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*,
                                                                  std::size_t),
                                                         void (*)(const volatile void*));
// Gates the counter, so that allocations by the test's own setup and by its assertions are not
// counted. It and the counter are atomic because the hook runs on whichever thread allocates.
std::atomic<bool> countAllocations{false};
std::atomic<long> allocations{0};
// Runs inside the allocator, so it must not allocate itself; it only raises a number.
void OnMalloc(const volatile void*, std::size_t) {
  if (countAllocations) ++allocations;
}
// Frees are not counted, but the installer takes a pair of hooks.
void OnFree(const volatile void*) {}
#endif

// For agent nodes only: the object and the interface are used without a null check by the callers.
AgentInterface* AgentOf(SceneNode* node) {
  return static_cast<AgentInterface*>(node->ObjectOfNode()->FindInterface(AGENT_INTERFACE_ID));
}

// A behavior that logs its calls and asks a fixed request.
class ScriptedBehavior : public BaseBehavior {
 public:
  // The log may be null, and then nothing is logged. It is not owned, so it must outlive the
  // behavior; several behaviors can share one, which gives a single sequence of their calls.
  ScriptedBehavior(std::string name, std::vector<std::string>* log)
      : name_(std::move(name)), log_(log) {}

  void UpdateTracking(TimeValue t) override {
    if (log_) log_->push_back(name_ + " track " + std::to_string(t / kFrame));
  }
  // Notes what it was told, draws if it may, and then answers with the scripted request. In the
  // result, 1 marks the force as in use, 2 the goal and 4 the speed, so 3 is force and goal, and 7
  // is all three.
  int ComputeSteering(SceneNode* node, TimeValue t, int, int display, float weight,
                      SteeringRequest* request) override {
    if (log_)
      log_->push_back(name_ + " steer " + node->NameOfNode() + " " + std::to_string(t / kFrame));
    lastDisplay = display;
    lastWeight = weight;
    AgentInterface* agent = AgentOf(node);
    // Kept at each call, which lets a test see that the position answered during a step is the one
    // at the step's own frame.
    seenPositions.push_back(agent->GetPosition());
    if (display && agent->CanDraw()) {
      Point3 p = agent->GetPosition();
      Point3 q = p + Point3(1, 0, 0);
      agent->DrawSphere(&p, 0.5f, Point3(1, 0, 0));
      agent->DrawVector(&p, &q, Point3(0, 1, 0), 1);
    }
    // The request is left unfilled, as a behavior with nothing to ask would leave it. The drawing
    // above has already been done.
    if (result == 0) return 0;
    // The behavior applies the weight to its force itself; the merge uses the weight just for the
    // mean of the speeds. Weighting in both places would count it twice.
    request->force = force * weight;
    request->goal = Point3(9, 9, 9);
    request->speed = speed;
    request->goalSpeed = 0.0f;
    return result;
  }
  // Makes two drawing operations, a colour and a line of two points, and answers 1; the helper
  // test looks for exactly these in the record.
  int DrawHelpers(TimeValue t, ViewExp* viewport) override {
    helperTimes.push_back(t);
    Point3 pts[2] = {Point3(0, 0, 0), Point3(1, 1, 0)};
    viewport->getGW()->setColor(0, 0.2f, 0.4f, 0.6f);
    viewport->getGW()->polyline(2, pts, nullptr, 0, nullptr);
    return 1;
  }

  Point3 force;
  float speed = 0.0f;
  // Force and goal without a speed, so the length of the force sets the speed asked.
  int result = 3;
  // Starts at a value the simulation does not pass here, so a test can tell a display of 0 from no
  // call at all.
  int lastDisplay = -1;
  float lastWeight = -1.0f;
  std::vector<Point3> seenPositions;
  std::vector<TimeValue> helperTimes;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// The scene is shared by the whole process, so it is cleared on both sides of a test: nodes left
// by another test would otherwise be found here.
class SimulationTest : public ::testing::Test {
 protected:
  void SetUp() override { Scene::Current().Clear(); }
  void TearDown() override { Scene::Current().Clear(); }

  HostNode* Agent(const std::string& name, Point3 at = Point3()) {
    HostNode* n = Scene::Current().CreateAgentNode(name);
    n->SetTransform(TransMatrix(at));
    return n;
  }
  // Each assignment is a pair of an index into the behaviors given to the Simulation and a weight;
  // the order of the pairs is the order in which the agent asks them.
  static SimAgentSetup Setup(HostNode* node, float speedLimit, float accelLimit, Point3 velocity,
                             std::vector<SimAssignment> behaviors = {}) {
    SimAgentSetup s;
    s.node = node;
    s.speedLimit = speedLimit;
    s.accelLimit = accelLimit;
    s.velocity = velocity;
    s.behaviors = std::move(behaviors);
    return s;
  }
  // Both ends are stepped: Frames(3, 4) makes two steps, one at frame 3 and one at frame 4.
  static SimOptions Frames(int start, int end) {
    SimOptions o;
    o.startFrame = start;
    o.endFrame = end;
    return o;
  }
};

::testing::AssertionResult Near(const Point3& a, const Point3& b, float tol = 1e-5f) {
  // Written as differences within the tolerance, not beyond it, so a NaN component fails the check
  // instead of passing: a comparison with NaN is false.
  if (std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs ("
                                       << b.x << ", " << b.y << ", " << b.z << ")";
}

// ---------------------------------------------------------------- merge and integration

struct MergeCase {
  const char* name;
  std::vector<std::pair<int, SteeringRequest>> requests;  // result, request
  // One weight for each request, matched by index.
  std::vector<float> weights;
  float speedLimit;
  // Matters only where a speed is asked and the forces add up to zero.
  Point3 heading;
  Point3 asked;
};

// The fields not given are zero, so a case states just what it tests.
SteeringRequest Req(Point3 force, float speed = 0.0f) {
  SteeringRequest r{};
  r.force = force;
  r.speed = speed;
  return r;
}

// Without a speed, the length of the summed force is the speed asked, capped at the limit. With
// one, the force gives the direction alone, and the speed is the mean held to 0..1 times the
// limit.
TEST(SimulationMerge, AskedVelocityFollowsTheMergeRule) {
  const Point3 east(1, 0, 0);
  // For the weighted mean, (1 * 0.2 + 3 * 0.6) / 4 is 0.5, and half of the limit 10 along +Y gives
  // (0, 5, 0). Where one of two requests has no speed bit, its 0.9 is ignored and 0.3 alone gives
  // 3. The force (30, 40, 0) is 50 long and is scaled to 10, giving (6, 8, 0).
  const std::vector<MergeCase> cases = {
      {"no request asks for rest", {}, {}, 10, east, Point3(0, 0, 0)},
      {"a zero result adds nothing",
       {{0, Req(Point3(5, 0, 0), 1)}},
       {1},
       10,
       east,
       Point3(0, 0, 0)},
      {"force shorter than the limit is the speed",
       {{3, Req(Point3(3, 4, 0))}},
       {1},
       10,
       east,
       Point3(3, 4, 0)},
      {"force longer than the limit is capped",
       {{3, Req(Point3(30, 40, 0))}},
       {1},
       10,
       east,
       Point3(6, 8, 0)},
      {"forces add up",
       {{3, Req(Point3(1, 0, 0))}, {3, Req(Point3(0, 2, 0))}},
       {1, 1},
       10,
       east,
       Point3(1, 2, 0)},
      {"forces that cancel without a speed ask rest",
       {{3, Req(Point3(1, 0, 0))}, {3, Req(Point3(-1, 0, 0))}},
       {1, 1},
       10,
       east,
       Point3(0, 0, 0)},
      {"speeds are the weight-weighted mean",
       {{7, Req(Point3(0, 3, 0), 0.2f)}, {7, Req(Point3(0, 1, 0), 0.6f)}},
       {1, 3},
       10,
       east,
       Point3(0, 5, 0)},
      {"only requests with bit 2 give the speed",
       {{3, Req(Point3(0, 8, 0), 0.9f)}, {7, Req(Point3(0, 2, 0), 0.3f)}},
       {1, 1},
       10,
       east,
       Point3(0, 3, 0)},
      {"a mean speed above 1 is clamped",
       {{7, Req(Point3(2, 0, 0), 1.4f)}},
       {1},
       10,
       east,
       Point3(10, 0, 0)},
      {"a negative speed is clamped to 0",
       {{7, Req(Point3(2, 0, 0), -0.5f)}},
       {1},
       10,
       east,
       Point3(0, 0, 0)},
      {"a zero force with a speed goes the present heading",
       {{7, Req(Point3(0, 0, 0), 0.5f)}},
       {1},
       4,
       Point3(0, 1, 0),
       Point3(0, 2, 0)},
      // Squares that overflow single precision must not stop the agent.
      {"a force of 5e19 keeps its direction, capped at the limit",
       {{3, Req(Point3(3e19f, 4e19f, 0))}},
       {1},
       10,
       east,
       Point3(6, 8, 0)},
      {"a force of 1e20 straight down",
       {{3, Req(Point3(0, 0, -1e20f))}},
       {1},
       10,
       east,
       Point3(0, 0, -10)},
      {"forces near the largest float still give their direction",
       {{3, Req(Point3(3e38f, -3e38f, 1e38f))}},
       {1},
       7,
       east,
       Point3(3, -3, 1) * (7 / std::sqrt(19.0f))},
      {"a huge force with a speed asked goes its way at that speed",
       {{7, Req(Point3(0, 3e19f, 4e19f), 0.5f)}},
       {1},
       10,
       east,
       Point3(0, 3, 4)},
      {"weights adding up to nothing ask no speed",
       {{7, Req(Point3(0, 0, 0), 0.5f)}},
       {0},
       4,
       east,
       Point3(0, 0, 0)},
  };
  for (const MergeCase& c : cases) {
    RequestMerge m;
    // A zero result also returns true: it adds nothing, but it is not a rejected request.
    for (size_t i = 0; i < c.requests.size(); ++i)
      EXPECT_TRUE(m.Add(c.requests[i].first, c.requests[i].second, c.weights[i]));
    EXPECT_TRUE(Near(hostsim::AskedVelocity(m, c.speedLimit, c.heading), c.asked)) << c.name;
  }
}

// Each request finite, their plain sums not: the merge keeps the direction and the mean speed
// instead of turning them into NaN.
TEST(SimulationMerge, FiniteRequestsWhoseSumsOverflowStillMerge) {
  // Close under the largest float, about 3.4e38, so one such value is finite and the sum of two is
  // not.
  const float big = 3e38f;
  const struct {
    const char* name;
    std::vector<std::pair<int, SteeringRequest>> requests;
    std::vector<float> weights;
    // Two forces of 2e38 would add up to infinity, yet must give +X at the limit 2. For the
    // speeds, equal weights make the mean of 0.5 and 0.25, which is 0.375, and times the limit 2
    // that is 0.75.
    Point3 asked;
  } cases[] = {
      {"two forces along x",
       {{3, Req(Point3(2e38f, 0, 0))}, {3, Req(Point3(2e38f, 0, 0))}},
       {1e38f, 1e38f},
       Point3(2, 0, 0)},
      {"three forces at an angle",
       {{3, Req(Point3(big, big / 3, 0))},
        {3, Req(Point3(big, big / 3, 0))},
        {3, Req(Point3(big, big / 3, 0))}},
       {1, 1, 1},
       Point3(2 * 3 / std::sqrt(10.0f), 2 / std::sqrt(10.0f), 0)},
      {"speeds whose weights overflow",
       {{7, Req(Point3(1, 0, 0), 0.5f)}, {7, Req(Point3(1, 0, 0), 0.25f)}},
       {big, big},
       Point3(0.75f, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestMerge m;
    for (size_t i = 0; i < c.requests.size(); ++i)
      EXPECT_TRUE(m.Add(c.requests[i].first, c.requests[i].second, c.weights[i]));
    const Point3 asked = hostsim::AskedVelocity(m, 2, Point3(1, 0, 0));
    // Checked apart from the comparison, so that a failure shows whether the overflow came through
    // or the numbers are merely off.
    EXPECT_TRUE(std::isfinite(asked.x) && std::isfinite(asked.y) && std::isfinite(asked.z));
    EXPECT_TRUE(Near(asked, c.asked)) << asked.x << " " << asked.y << " " << asked.z;
  }
}

// A request is refused whole when a part it puts to use is NaN or infinite, and a refused one must
// leave no trace in the merge.
TEST(SimulationMerge, NonFiniteRequestsAreLeftOut) {
  RequestMerge m;
  EXPECT_FALSE(m.Add(3, Req(Point3(NAN, 0, 0)), 1.0f));
  EXPECT_FALSE(m.Add(7, Req(Point3(1, 0, 0), INFINITY), 1.0f));
  EXPECT_FALSE(m.any);
  // The speed of a force-only request is not in use, so it does not matter.
  EXPECT_TRUE(m.Add(3, Req(Point3(1, 0, 0), NAN), 1.0f));
  // The one request taken has a force of length 1, so 1 is the speed asked, and neither refused
  // request shows in it.
  EXPECT_TRUE(Near(hostsim::AskedVelocity(m, 5, Point3(1, 0, 0)), Point3(1, 0, 0)));
}

// The limit on acceleration applies to the length of the change in velocity, per frame, and the
// speed limit is applied to the result.
TEST(SimulationMerge, VelocityMovesByTheAccelerationLimitAndStaysUnderTheSpeedLimit) {
  struct Case {
    const char* name;
    Point3 v, asked;
    float accel, limit;
    // In the turning case the change from (1, 0, 0) to (0, 1, 0) is √2 long and the limit is half
    // of that, so the velocity lands midway at (0.5, 0.5, 0), slower than before.
    Point3 next;
  } cases[] = {
      {"within reach: exactly the asked velocity", Point3(1, 0, 0), Point3(1.2f, 0, 0), 0.5f, 2,
       Point3(1.2f, 0, 0)},
      {"out of reach: a step of the limit toward it", Point3(0, 0, 0), Point3(0, 3, 0), 0.5f, 4,
       Point3(0, 0.5f, 0)},
      {"turning: the change is limited, not the speed", Point3(1, 0, 0), Point3(0, 1, 0),
       std::sqrt(2.0f) / 2, 4, Point3(0.5f, 0.5f, 0)},
      {"braking", Point3(1, 0, 0), Point3(0, 0, 0), 0.25f, 2, Point3(0.75f, 0, 0)},
      {"no acceleration: nothing changes", Point3(1, 0, 0), Point3(0, 1, 0), 0, 2, Point3(1, 0, 0)},
      {"faster than the limit is brought down", Point3(3, 0, 0), Point3(3, 0, 0), 1, 2,
       Point3(2, 0, 0)},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(Near(hostsim::NextVelocity(c.v, c.asked, c.accel, c.limit), c.next)) << c.name;

  // A change too small for its square is still a change: with no acceleration nothing changes,
  // and a small one is made, not rounded away.
  const Point3 tiny(1e-25f, 0, 0);
  const Point3 kept = hostsim::NextVelocity(tiny, Point3(0, 0, 0), 0, 2);
  EXPECT_EQ(kept.x, tiny.x);
  // A step of 1e-26 down from 1e-25 leaves 9e-26.
  const Point3 slowed = hostsim::NextVelocity(tiny, Point3(0, 0, 0), 1e-26f, 2);
  EXPECT_GT(slowed.x, 0.0f);
  EXPECT_NEAR(slowed.x, 9e-26f, 1e-31f);

  // Lengths that round up after scaling still end at or under the limit.
  for (int i = 1; i < 2000; ++i) {
    // Sweeps limits from 0.383 to about 26.4, to meet many different roundings. The comparison
    // below has no tolerance, since the rule is at or under the limit, not near it.
    const float limit = 0.37f + 0.013f * static_cast<float>(i);
    const Point3 asked(limit * 3.1f, limit * 1.7f, limit * 0.3f);
    // The asked velocity is over three times the limit and the acceleration is huge, so the speed
    // limit alone decides the result.
    EXPECT_LE(hostsim::Length(hostsim::NextVelocity(Point3(), asked, 1e9f, limit)), limit) << limit;
  }
}

// The heading must have length 1. For (3, 4, 0) it is (0.6, 0.8, 0), which becomes the first axis.
TEST(SimulationMerge, FacingAxesAreUprightAndFollowTheHeading) {
  Point3 axes[3];
  hostsim::FacingAxes(FNormalize(Point3(3, 4, 0)), axes);
  EXPECT_TRUE(Near(axes[0], Point3(0.6f, 0.8f, 0)));
  EXPECT_TRUE(Near(axes[1], Point3(-0.8f, 0.6f, 0)));  // left
  EXPECT_TRUE(Near(axes[2], Point3(0, 0, 1)));         // up
}

// ---------------------------------------------------------------- the step

TEST_F(SimulationTest, TracksEveryBehaviorInUseOnceThenSteersAgentsInOrder) {
  std::vector<std::string> log;
  ScriptedBehavior a("A", &log), b("B", &log), unused("U", &log);
  HostNode* first = Agent("first");
  HostNode* second = Agent("second");
  // U sits between the two used behaviors, so the indices in the assignments are 0 and 2. No agent
  // is assigned to U, and it must not even be tracked.
  std::vector<SimBehavior> behaviors = {{&a, "A", "x"}, {&unused, "U", "x"}, {&b, "B", "x"}};
  // The first agent lists B before A, so it steers in that order, while tracking follows the order
  // of the behaviors list.
  std::vector<SimAgentSetup> agents = {Setup(first, 1, 1, Point3(), {{2, 1.0f}, {0, 1.0f}}),
                                       Setup(second, 1, 1, Point3(), {{0, 1.0f}})};
  Simulation sim(behaviors, agents, Frames(3, 4));
  sim.Run();
  const std::vector<std::string> expected = {
      "A track 3", "B track 3", "B steer first 3", "A steer first 3", "A steer second 3",
      "A track 4", "B track 4", "B steer first 4", "A steer first 4", "A steer second 4",
  };
  EXPECT_EQ(log, expected);
  EXPECT_EQ(sim.StepsDone(), 2);
  // Two agents at two frames each; an agent with two behaviors still counts once per step.
  EXPECT_EQ(sim.AgentSteps(), 4);
}

TEST_F(SimulationTest, TwoBehaviorAgentMergesForcesAndTakesTheWeightedSpeed) {
  ScriptedBehavior push("push", nullptr), pace("pace", nullptr);
  push.force = Point3(1, 0, 0);  // result 3: force only
  pace.force = Point3(0, 0.5f, 0);
  pace.result = 7;
  pace.speed = 0.5f;
  HostNode* n = Agent("walker");
  std::vector<SimBehavior> behaviors = {{&push, "push", "x"}, {&pace, "pace", "x"}};
  // Weights 1 and 2: forces (1, 0, 0) + (0, 1, 0); only pace asks a speed: 0.5 of the limit 2.
  std::vector<SimAgentSetup> agents = {Setup(n, 2, 100, Point3(), {{0, 1.0f}, {1, 2.0f}})};
  Simulation sim(behaviors, agents, Frames(0, 2));
  sim.Run();
  EXPECT_EQ(pace.lastWeight, 2.0f);
  // The merged force (1, 1, 0) gives the direction and 0.5 * 2 the speed, so each component is 1 /
  // √2. The acceleration limit of 100 lets the agent reach this in its first step.
  const float c = std::sqrt(0.5f);
  EXPECT_TRUE(Near(sim.AgentVelocity(0, 1), Point3(c, c, 0)));
  // The position moves by the new velocity, not by the one before the step, so the agent has
  // already moved at frame 1 although it started at rest.
  EXPECT_TRUE(Near(sim.AgentPosition(0, 1), Point3(c, c, 0)));
  EXPECT_TRUE(Near(sim.AgentPosition(0, 2), Point3(2 * c, 2 * c, 0)));
  // Each step the behaviors saw the position at the step's own frame.
  ASSERT_EQ(pace.seenPositions.size(), 3u);
  EXPECT_TRUE(Near(pace.seenPositions[2], Point3(2 * c, 2 * c, 0)));
}

TEST_F(SimulationTest, AgentWithoutRequestBrakesAtItsAccelerationLimit) {
  ScriptedBehavior idle("idle", nullptr);
  idle.result = 0;
  HostNode* n = Agent("coaster");
  Simulation sim({{&idle, "idle", "x"}}, {Setup(n, 2, 0.25f, Point3(1, 0, 0), {{0, 1.0f}})},
                 Frames(0, 6));
  sim.Run();
  // From 1 down by 0.25 a frame; at 0 it must stay there and not run backward.
  const float expected[] = {1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f};
  for (int f = 0; f <= 6; ++f) EXPECT_FLOAT_EQ(sim.AgentVelocity(0, f).x, expected[f]) << f;
  // The sum starts with 0.75, since the start velocity of 1 is never used for a move.
  EXPECT_FLOAT_EQ(sim.AgentPosition(0, 6).x, 0.75f + 0.5f + 0.25f);
}

// The same interface pointer is asked before, during and after the run: Begin and End switch what
// it answers, and the agent has no behavior, so it brakes.
TEST_F(SimulationTest, AgentsAnswerFromTheSimulationOnlyWhileItRuns) {
  HostNode* n = Agent("a", Point3(1, 2, 3));
  AgentInterface* agent = AgentOf(n);
  Simulation sim({}, {Setup(n, 3, 0.5f, Point3(1, 0, 0))}, Frames(0, 3));
  EXPECT_EQ(agent->IsSimulating(), 0);
  sim.Begin();
  EXPECT_NE(agent->IsSimulating(), 0);
  EXPECT_TRUE(Near(agent->GetPosition(), Point3(1, 2, 3)));
  EXPECT_TRUE(Near(agent->GetVelocity(), Point3(1, 0, 0)));
  EXPECT_FLOAT_EQ(agent->GetSpeed(), 1.0f);
  EXPECT_FLOAT_EQ(agent->GetSpeedLimit(0), 3.0f);
  EXPECT_FLOAT_EQ(agent->GetAccelLimit(0), 0.5f);
  ASSERT_TRUE(sim.Step());
  // Braking from (1, 0, 0) by 0.5 a frame.
  EXPECT_TRUE(Near(agent->GetPosition(), Point3(1.5f, 2, 3)));
  EXPECT_FLOAT_EQ(agent->GetSpeed(), 0.5f);
  while (sim.Step()) {
  }
  // Once the last frame is done, a further Step is harmless and answers false again.
  EXPECT_FALSE(sim.Step());
  sim.End();
  EXPECT_EQ(agent->IsSimulating(), 0);
}

// Asks for transforms before, within, between and past the frames stepped so far. The start is
// frame 5, not 0, so a mix-up between frame numbers and places in the record would show.
TEST_F(SimulationTest, SimTransformAnswersFromTheRecordOfEveryFrame) {
  HostNode* mover = Agent("mover", Point3(10, 0, 0));
  // Replaces the transform set by Agent(), adding a scale of 2 that must survive each turn of the
  // agent.
  mover->SetTransform(
      hostsim::ComposeTransform(Point3(10, 0, 0), Point3(0, 0, 0), Point3(2, 2, 2)));
  HostNode* post = Scene::Current().CreateNode("post");
  post->SetKeys({{0, Point3(0, 0, 0), {}, {1, 1, 1}}, {10, Point3(0, 10, 0), {}, {1, 1, 1}}});
  ScriptedBehavior north("north", nullptr);
  north.force = Point3(0, 1, 0);
  Simulation sim({{&north, "north", "x"}}, {Setup(mover, 1, 10, Point3(), {{0, 1.0f}})},
                 Frames(5, 9));
  AgentInterface* agent = AgentOf(mover);
  sim.Begin();
  for (int i = 0; i < 3; ++i) sim.Step();  // frames 5, 6, 7 stepped: the present frame is 8

  // Before the start, the start's transform: the node's own, scale and all.
  const Matrix3 before = agent->GetSimTransform(mover, 2 * kFrame);
  EXPECT_TRUE(Near(before.GetTrans(), Point3(10, 0, 0)));
  EXPECT_TRUE(Near(before.GetRow(0), Point3(2, 0, 0)));
  // Moving north at 1 a frame, facing north (+X forward), upright, the scale kept.
  const Matrix3 at7 = agent->GetSimTransform(mover, 7 * kFrame);
  // Frame 5 is the start at y 0, and each step adds 1, so frame 7 is at y 2 and the present frame
  // 8 at y 3.
  EXPECT_TRUE(Near(at7.GetTrans(), Point3(10, 2, 0)));
  // The forward axis times the scale: north (0, 1, 0) doubled.
  EXPECT_TRUE(Near(at7.GetRow(0), Point3(0, 2, 0)));
  EXPECT_TRUE(Near(at7.GetRow(2), Point3(0, 0, 2)));
  // Between frames: the frame before; past the present: the present.
  EXPECT_TRUE(Near(agent->GetSimTransform(mover, 7 * kFrame + 80).GetTrans(), Point3(10, 2, 0)));
  EXPECT_TRUE(Near(agent->GetSimTransform(mover, 50 * kFrame).GetTrans(), Point3(10, 3, 0)));
  // The forward axis alone is the transform's first row, bit for bit, before and after it turns.
  for (int frame = 5; frame <= 8; ++frame) {
    // The bytes are compared because the two come by separate calls: a shortcut for the forward
    // axis may not differ even in the last bit, and the scale is part of it.
    const Point3 row = sim.AgentTransform(0, frame).GetRow(0), forward = sim.AgentForward(0, frame);
    EXPECT_EQ(std::memcmp(&row, &forward, sizeof row), 0) << frame;
  }
  // Another node: its own keyed transform.
  EXPECT_TRUE(Near(agent->GetSimTransform(post, 5 * kFrame).GetTrans(), Point3(0, 5, 0)));
  EXPECT_TRUE(Near(sim.TransformAt(post, 5 * kFrame).GetTrans(), Point3(0, 5, 0)));
  sim.End();
}

// The transform last answered for an agent is kept for the followers that ask it again: asked at
// the same time after the present frame has moved, or after the agent has left the run, the
// answer is the new one.
TEST_F(SimulationTest, AKeptSimTransformFollowsThePresentFrame) {
  HostNode* mover = Agent("mover", Point3(0, 0, 0));
  ScriptedBehavior north("north", nullptr);
  north.force = Point3(0, 1, 0);
  Simulation sim({{&north, "north", "x"}}, {Setup(mover, 1, 10, Point3(), {{0, 1.0f}})},
                 Frames(0, 9));
  AgentInterface* agent = AgentOf(mover);
  sim.Begin();
  const TimeValue later = 50 * kFrame;  // past the present frame: the present one
  // The time asked stays the same while the answer must move from y 0 to y 3. A kept answer looked
  // up by node and time alone would stay at y 0.
  for (int f = 0; f < 4; ++f) {
    EXPECT_TRUE(
        Near(agent->GetSimTransform(mover, later).GetTrans(), Point3(0, static_cast<float>(f), 0)))
        << f;
    EXPECT_TRUE(Near(sim.TransformAt(mover, later).GetTrans(), Point3(0, static_cast<float>(f), 0)))
        << f;
    sim.Step();
  }
  // From here the node answers with its own transform. The last answer given was (0, 3, 0), so
  // reading (7, 0, 0) proves that it was dropped.
  sim.ForgetNode(mover);
  mover->SetTransform(TransMatrix(Point3(7, 0, 0)));
  EXPECT_TRUE(Near(sim.TransformAt(mover, later).GetTrans(), Point3(7, 0, 0)));
  sim.End();
}

TEST_F(SimulationTest, HelpersAreRecordedOnlyAtTheChosenFrames) {
  ScriptedBehavior drawer("drawer", nullptr);
  drawer.force = Point3(1, 0, 0);
  HostNode* n = Agent("painter");
  SimOptions options = Frames(0, 5);
  // Frame 99 lies past the end and must be passed over without making an empty record.
  options.helperFrames = {2, 4, 99};
  Simulation sim({{&drawer, "drawer", "x"}}, {Setup(n, 1, 1, Point3(), {{0, 1.0f}})}, options);
  sim.Run();
  ASSERT_EQ(sim.Helpers().size(), 2u);
  EXPECT_EQ(sim.Helpers()[0].frame, 2);
  EXPECT_EQ(sim.Helpers()[1].frame, 4);
  // DrawHelpers is called at the chosen frames alone, so the other steps do not pay for drawing.
  EXPECT_EQ(drawer.helperTimes, (std::vector<TimeValue>{2 * kFrame, 4 * kFrame}));
  const hostsim::HelperFrame& h = sim.Helpers()[1];
  // Only the draw calls, in order, where the agent stood at that frame.
  ASSERT_EQ(h.agentDraws.size(), 2u);
  EXPECT_EQ(h.agentDraws[0].call.kind, AgentCall::kDrawSphere);
  EXPECT_EQ(h.agentDraws[1].call.kind, AgentCall::kDrawVector);
  // The draws belong to where the agent stood before the step moved it.
  EXPECT_TRUE(Near(h.agentDraws[0].call.a, sim.AgentPosition(0, 4)));
  ASSERT_EQ(h.behaviorDraws.size(), 1u);
  EXPECT_EQ(h.behaviorDraws[0].result, 1);
  ASSERT_EQ(h.behaviorDraws[0].ops.size(), 2u);
  EXPECT_EQ(h.behaviorDraws[0].ops[1].points.size(), 2u);
  // The agent's calls go into the record and are not left behind on the node.
  EXPECT_TRUE(n->Agent()->calls.empty());

  // With display 0 the behavior is told so and draws nothing, yet its own helpers are drawn.
  ScriptedBehavior quiet("quiet", nullptr);
  HostNode* m = Agent("quiet");
  // The frames to record stay 2 and 4; only what the behavior is told changes.
  options.display = 0;
  Simulation hushed({{&quiet, "quiet", "x"}}, {Setup(m, 1, 1, Point3(), {{0, 1.0f}})}, options);
  hushed.Run();
  EXPECT_EQ(quiet.lastDisplay, 0);
  EXPECT_TRUE(hushed.Helpers()[0].agentDraws.empty());
  EXPECT_EQ(hushed.Helpers()[0].behaviorDraws.size(), 1u);
}

// An agent with one behavior merges its request on a path of its own, except at a frame whose
// helpers are recorded: both must give the same velocities, bit for bit, and leave out the same
// requests, for requests at every branch of the merge.
TEST_F(SimulationTest, OneBehaviorMergesAsTheGeneralMergeDoes) {
  const float big = 3e38f;
  const struct {
    const char* name;
    // The cases with 2, 5 and 6 leave out the force, the goal or the speed, to show that a NaN or
    // an infinity in an unused part rejects nothing.
    int result;
    Point3 force;
    float speed, weight;
  } cases[] = {
      {"a force", 3, Point3(0.3f, -0.4f, 0.1f), 0.0f, 1.0f},
      {"a force of negative zeros", 3, Point3(-0.0f, 0.5f, -0.0f), 0.0f, 1.0f},
      {"a zero force: rest", 3, Point3(0, 0, 0), 0.0f, 1.0f},
      {"a speed along the heading", 7, Point3(0, 0, 0), 0.5f, 1.0f},
      {"a force and a speed", 7, Point3(1, 1, 0), 0.25f, 2.0f},
      {"a speed above 1, clamped", 5, Point3(0, 0, 0), 3.0f, 1.0f},
      {"a zero weight", 7, Point3(0, 1, 0), 0.5f, 0.0f},
      {"a speed whose weighted term overflows", 7, Point3(1, 0, 0), 10.0f, big},
      {"a force whose squares overflow", 3, Point3(big, big, 0), 0.0f, 1.0f},
      {"a NaN force", 3, Point3(NAN, 0, 0), 0.0f, 1.0f},
      {"an infinite force", 7, Point3(0, 0, -INFINITY), 0.5f, 1.0f},
      {"an infinite speed", 5, Point3(0, 0, 0), INFINITY, 1.0f},
      {"an infinite speed not in use", 3, Point3(1, 0, 0), INFINITY, 1.0f},
      {"a NaN force not in use", 6, Point3(NAN, 0, 0), 0.5f, 1.0f},
      {"a goal only", 2, Point3(1, 0, 0), 0.0f, 1.0f},
      {"no request", 0, Point3(1, 0, 0), 0.0f, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Index 0 holds the run on the path for one behavior, index 1 the run on the general merge.
    std::vector<Point3> velocities[2];
    int rejected[2] = {};
    for (int general = 0; general < 2; ++general) {
      Scene::Current().Clear();
      ScriptedBehavior b("b", nullptr);
      b.result = c.result;
      b.force = c.force;
      b.speed = c.speed;
      HostNode* n = Agent("a");
      SimOptions options = Frames(0, 3);
      // Recording helpers at each frame of the run keeps the whole second run on the general path.
      if (general) options.helperFrames = {0, 1, 2, 3};
      // The start velocity is small and not along an axis, so the zero-force cases have a heading
      // to follow and rounding in the two paths has a chance to differ.
      Simulation sim({{&b, "b", "x"}}, {Setup(n, 2, 0.75f, Point3(0.2f, 0.1f, 0), {{0, c.weight}})},
                     options);
      sim.Run();
      for (int f = 0; f <= 3; ++f) velocities[general].push_back(sim.AgentVelocity(0, f));
      rejected[general] = sim.RejectedRequests();
    }
    EXPECT_EQ(rejected[0], rejected[1]);
    for (int f = 0; f <= 3; ++f) {
      // Bytes, not ==, which would take 0 and -0 as equal and a NaN as different from itself.
      EXPECT_EQ(std::memcmp(&velocities[0][f], &velocities[1][f], sizeof(Point3)), 0)
          << "frame " << f << ": (" << velocities[0][f].x << ", " << velocities[0][f].y << ", "
          << velocities[0][f].z << ") against the general merge's (" << velocities[1][f].x << ", "
          << velocities[1][f].y << ", " << velocities[1][f].z << ")";
    }
  }
}

// A behavior that asks a speed and touches every part of the agent interface, allocating nothing.
class QuietBehavior : public BaseBehavior {
 public:
  void UpdateTracking(TimeValue) override { ++updates; }
  int ComputeSteering(SceneNode* node, TimeValue t, int, int, float weight,
                      SteeringRequest* r) override {
    AgentInterface* a = AgentOf(node);
    const Point3 p = a->GetPosition();
    // The 1 in Z keeps the vector from having zero length, as it would for the agent that starts
    // at the origin.
    r->force = FNormalize(Point3(-p.y, p.x, 1.0f)) * (a->GetSpeedLimit(t) * weight);
    r->goal = a->GetSimTransform(node, t).GetTrans() + a->GetVelocity();
    // A share of the speed limit: at rest, with a limit of 2 and an acceleration limit of 0.1, it
    // asks 0.1, so the agents do get moving.
    r->speed = a->GetSpeed() / a->GetSpeedLimit(t) + a->GetAccelLimit(t);
    r->goalSpeed = 0.0f;
    return 7;
  }
  int updates = 0;
};

TEST_F(SimulationTest, StepsAllocateNothingOnceRunning) {
#ifndef SIM_COUNTS_ALLOCATIONS
  GTEST_SKIP() << "allocations are counted in the sanitizer build only";
#else
  // Static, so the hooks are installed once in a process even if the test is repeated.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  ASSERT_TRUE(installed);
  QuietBehavior a, b;
  std::vector<SimAgentSetup> agents;
  for (int i = 0; i < 300; ++i) {
    HostNode* n = Agent("agent" + std::to_string(i), Point3(static_cast<float>(i), 0, 0));
    // Two behaviors for each agent send the requests through the general merge.
    agents.push_back(Setup(n, 2, 0.1f, Point3(), {{0, 1.0f}, {1, 0.5f}}));
  }
  SimOptions options = Frames(0, 200);
  // Records one helper frame during the warm-up, since recording is allowed to allocate and the
  // steps after it are not.
  options.helperFrames = {5};
  Simulation sim({{&a, "a", "x"}, {&b, "b", "x"}}, agents, options);
  sim.Begin();
  for (int i = 0; i < 10; ++i) sim.Step();  // past the helper frame
  // Reset after the warm-up and just before counting starts.
  allocations = 0;
  countAllocations = true;
  for (int i = 0; i < 150; ++i) sim.Step();
  // Turned off before the checks, which may allocate.
  countAllocations = false;
  EXPECT_EQ(allocations.load(), 0);
  // 10 warm-up steps and 150 counted ones: tracking runs once a step, not once for each of the 300
  // agents.
  EXPECT_EQ(a.updates, 160);
  sim.End();
#endif
}

// Which way an agent goes when a speed is asked without a force, and which way it faces.
TEST_F(SimulationTest, HeadingAndFacingRules) {
  struct Request {
    int result;
    Point3 force;
    float speed;
  };
  struct Case {
    const char* name;
    float turnDegrees;  // the start transform's rotation about Z; 0 faces +X
    Point3 velocity;    // at the start
    std::vector<Request> steps;
    Point3 lastVelocity;  // after the last step
    Point3 lastForward;   // row 0 of the transform then
  };
  const Point3 north(0, 1, 0);
  // A speed of 0.5 with the limit 4 gives 2. In the vertical cases the heading has no horizontal
  // part to face along, so the last facing is kept: the start's, or east after the first step went
  // east.
  const Case cases[] = {
      {"a speed without a force goes the velocity's way, not the facing",
       0,
       Point3(0, 2, 0),
       {{7, Point3(), 0.5f}},
       Point3(0, 2, 0),
       north},
      {"a speed without a force at rest goes the way the agent faces",
       90,
       Point3(),
       {{7, Point3(), 0.5f}},
       Point3(0, 2, 0),
       north},
      {"straight up keeps the start's orientation",
       90,
       Point3(),
       {{3, Point3(0, 0, 1), 0}},
       Point3(0, 0, 1),
       north},
      {"straight down after turning east keeps facing east",
       90,
       Point3(),
       {{3, Point3(1, 0, 0), 0}, {3, Point3(0, 0, -1), 0}},
       Point3(0, 0, -1),
       Point3(1, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene::Current().Clear();
    ScriptedBehavior b("b", nullptr);
    HostNode* n = Agent("walker");
    n->SetTransform(
        hostsim::ComposeTransform(Point3(), Point3(0, 0, c.turnDegrees), Point3(1, 1, 1)));
    // One frame for each scripted request, so the last step leaves its result at the frame
    // numbered steps.
    const int steps = static_cast<int>(c.steps.size());
    Simulation sim({{&b, "b", "x"}}, {Setup(n, 4, 100, c.velocity, {{0, 1.0f}})}, Frames(0, steps));
    sim.Begin();
    for (const Request& r : c.steps) {
      // The behavior is changed between steps, which works because the Simulation keeps a pointer
      // to it and not a copy.
      b.result = r.result;
      b.force = r.force;
      b.speed = r.speed;
      ASSERT_TRUE(sim.Step());
    }
    EXPECT_TRUE(Near(sim.AgentVelocity(0, steps), c.lastVelocity));
    EXPECT_TRUE(Near(sim.AgentTransform(0, steps).GetRow(0), c.lastForward));
    // The up axis stays +Z even when the agent moves straight up or down.
    EXPECT_TRUE(Near(sim.AgentTransform(0, steps).GetRow(2), Point3(0, 0, 1)));
    sim.End();
  }
}

TEST_F(SimulationTest, DeletedAgentStopsAndItsPathEnds) {
  ScriptedBehavior east("east", nullptr);
  east.force = Point3(1, 0, 0);
  HostNode* stays = Agent("stays");
  HostNode* goes = Agent("goes", Point3(0, 5, 0));
  Simulation sim(
      {{&east, "east", "x"}},
      {Setup(stays, 1, 1, Point3(), {{0, 1.0f}}), Setup(goes, 1, 1, Point3(), {{0, 1.0f}})},
      Frames(0, 6));
  sim.Begin();
  sim.Step();
  sim.Step();  // present frame 2
  // The simulation must let go of the agent while the node still exists; the node is deleted only
  // after that.
  sim.ForgetNode(goes);
  Scene::Current().DeleteNode(goes);
  while (sim.Step()) {
  }
  sim.End();
  EXPECT_FALSE(sim.AgentAlive(1));
  // Two agents for two steps, then one agent for the five steps at frames 2 to 6, which makes 9.
  EXPECT_EQ(sim.AgentSteps(), 2 + 2 + 5);
  ASSERT_EQ(sim.Tracks().size(), 2u);
  // The agent left at present frame 2, before that frame was stepped, so its path ends at 1. The
  // track itself stays, and the other agent keeps index 0.
  EXPECT_EQ(sim.Tracks()[1].lastFrame, 1);
  EXPECT_EQ(sim.Tracks()[0].lastFrame, 6);
  EXPECT_TRUE(Near(sim.AgentPosition(0, 6), Point3(6, 0, 0)));
}

}  // namespace

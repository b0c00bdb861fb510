// The behaviors' per-step calls allocate nothing once warmed up. Every global
// operator new of the process is counted here, the loaded plug-ins' included
// (the test binary's definitions take precedence over the C++ library's for
// every module), and the count over many steady-state calls must stay 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "host.h"
#include "hostsim/core/panel_host.h"
#include "hostsim/core/scene.h"
#include "hostsim/core/undo_stack.h"
#include "support/plugin_fixture.h"

#define HOSTSIM_DEFINE_ALLOCATION_COUNTER
#include "hostsim/validate/alloc.h"

namespace {

constexpr TimeValue kFrame = 160;
constexpr int kAgents = 64;
constexpr int kWarmUpSteps = 3;
constexpr int kCountedSteps = 40;

// Allocations made by `f`.
template <typename F>
long long Allocations(F&& f) {
  hostsim::validate::AllocationCounter& counter = hostsim::validate::Allocations();
  counter.count = 0;
  counter.bytes = 0;
  counter.enabled = true;
  f();
  counter.enabled = false;
  return counter.count;
}

// Draws nothing and keeps nothing.
class QuietViewport : public ViewExp, public GraphicsWindow {
 public:
  GraphicsWindow* getGW() override { return this; }
  void setTransform(const Matrix3&) override {}
  void setColor(int, float, float, float) override {}
  void polyline(int ct, Point3*, Point3*, int, int*) override { points += ct; }
  long long points = 0;
};

class AllocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostsim::Scene::Current().Clear();
    hostsim::ClearUndo();
  }
  void TearDown() override {
    for (BaseBehavior* b : behaviors) b->DestroySelf();
    hostsim::Scene::Current().Clear();
    hostsim::ClearUndo();
  }

  BaseBehavior* Make(testsupport::LoadedPlugin& plugin) {
    BaseBehavior* b = plugin.Create();
    if (b) behaviors.push_back(b);
    return b;
  }

  // Agents on a line, moving every way, each its own speed.
  std::vector<SceneNode*> Agents(const std::string& prefix, int n) {
    std::vector<SceneNode*> out;
    for (int i = 0; i < n; ++i) {
      hostsim::HostNode* node =
          hostsim::Scene::Current().CreateAgentNode(prefix + std::to_string(i));
      const Point3 p(static_cast<float>(i % 8) * 3.0f - 12.0f, static_cast<float>(i / 8) * 3.0f, 0);
      node->SetTransform(hostsim::ComposeTransform(p, Point3(0, 0, 10.0f * i), Point3(1, 1, 1)));
      hostsim::StandInAgent* a = node->Agent();
      a->position = p + Point3(0.5f, -0.25f, 0);
      a->velocity = Point3(static_cast<float>(i % 3) - 1.0f, static_cast<float>(i % 5) * 0.2f, 0);
      a->speed = std::sqrt(DotProd(a->velocity, a->velocity));
      a->speedLimit = 1.5f;
      a->accelLimit = 0.2f;
      a->canDraw = 1;
      out.push_back(node);
    }
    return out;
  }

  static hostsim::HostNode* KeyedNode(const std::string& name) {
    hostsim::HostNode* node = hostsim::Scene::Current().CreateNode(name);
    hostsim::TransformKey k0, k1;
    k1.frame = 100;
    k1.position = Point3(100, 30, 0);
    k1.rotation = Point3(0, 0, 45);
    node->SetKeys({k0, k1});
    return node;
  }

  // One simulation step of `behavior` at frame f over `agents`, helpers on
  // and off, and its own helpers drawn.
  static void Step(BaseBehavior* behavior, const std::vector<SceneNode*>& agents, int f,
                   QuietViewport& viewport, int& requests) {
    const TimeValue t = f * kFrame;
    behavior->UpdateTracking(t);
    for (SceneNode* node : agents) {
      for (int display : {0, 1}) {
        SteeringRequest r;
        if (behavior->ComputeSteering(node, t, 0, display, 0.75f, &r) != 0) ++requests;
      }
    }
    behavior->DrawHelpers(t, &viewport);
    Box3 box;
    behavior->GetHelpersBox(t, 0, box);
  }

  // Warms up, then counts the allocations of many steps.
  long long SteadyStateAllocations(BaseBehavior* behavior, const std::vector<SceneNode*>& agents,
                                   int& requests) {
    QuietViewport viewport;
    int f = 1;
    for (int i = 0; i < kWarmUpSteps; ++i) Step(behavior, agents, f++, viewport, requests);
    requests = 0;
    return Allocations([&] {
      for (int i = 0; i < kCountedSteps; ++i) Step(behavior, agents, f++, viewport, requests);
    });
  }

  // Loaded for the whole test: the behaviors made from them go first.
  testsupport::LoadedPlugin pursuit{"Pursuit.dlo"};
  testsupport::LoadedPlugin formation{"Formation.dlo"};
  std::vector<BaseBehavior*> behaviors;
};

TEST_F(AllocationTest, CountsAllocationsOfTheTestAndOfThePlugIns) {
  // The counter sees this binary's allocations...
  EXPECT_EQ(Allocations([] { std::vector<int> v(3); }), 1);
  // ...and a loaded module's: creating a behavior allocates inside the plug-in.
  ASSERT_TRUE(pursuit.ok()) << pursuit.error();
  BaseBehavior* b = nullptr;
  EXPECT_GT(Allocations([&] { b = pursuit.Create(); }), 0);
  ASSERT_NE(b, nullptr);
  b->DestroySelf();
}

TEST_F(AllocationTest, PursuitStepsAllocateNothing) {
  ASSERT_TRUE(pursuit.ok()) << pursuit.error();
  BaseBehavior* behavior = Make(pursuit);
  ASSERT_NE(behavior, nullptr);
  hostsim::HostNode* target = KeyedNode("target");
  ASSERT_TRUE(behavior->ParamBlockAt(0)->WriteValue(2, 0, static_cast<SceneNode*>(target), 0));
  const std::vector<SceneNode*> agents = Agents("pursuer", kAgents);

  int requests = 0;
  EXPECT_EQ(SteadyStateAllocations(behavior, agents, requests), 0);
  EXPECT_EQ(requests, kCountedSteps * kAgents * 2);
}

// The formation around a keyed leader and around an agent leader that the
// simulation moves, recorded with the panel's button.
class FormationAllocationTest : public AllocationTest,
                                public ::testing::WithParamInterface<bool> {};

TEST_P(FormationAllocationTest, StepsAndDrawingAllocateNothing) {
  ASSERT_TRUE(formation.ok()) << formation.error();
  BaseBehavior* behavior = Make(formation);
  ASSERT_NE(behavior, nullptr);
  ParameterBlock* block = behavior->ParamBlockAt(0);

  SceneNode* leader = nullptr;
  if (GetParam()) {
    hostsim::HostNode* node = hostsim::Scene::Current().CreateAgentNode("leader");
    hostsim::StandInAgent* a = node->Agent();
    a->simulating = 1;
    a->simTransform = [](SceneNode*, TimeValue t) {
      return TransMatrix(Point3(0.5f * static_cast<float>(t) / kFrame, 0, 0));
    };
    leader = node;
  } else {
    leader = KeyedNode("leader");
  }
  std::vector<SceneNode*> followers = Agents("follower", kAgents);
  ASSERT_TRUE(block->WriteValue(1, 0, leader, 0));
  ASSERT_EQ(block->AppendEntries(2, kAgents, followers.data(), 0), kAgents);
  // A node listed twice and an agent that is no follower take the slower paths too.
  SceneNode* twice = followers[5];
  block->AppendEntries(2, 1, &twice, 0);
  behavior->BeginEditParams(GetCOREInterface(), 0, nullptr);
  hostsim::HeadlessPanel* panel = hostsim::HeadlessPanel::Current();
  ASSERT_NE(panel, nullptr);
  panel->SetTime(0);
  ASSERT_TRUE(panel->Press(1009));
  behavior->EndEditParams(GetCOREInterface(), 0, nullptr);
  ASSERT_EQ(block->TableCount(4), kAgents + 1);
  followers.push_back(Agents("stranger", 1).front());

  int requests = 0;
  EXPECT_EQ(SteadyStateAllocations(behavior, followers, requests), 0);
  EXPECT_EQ(requests, kCountedSteps * kAgents * 2);
}

INSTANTIATE_TEST_SUITE_P(Leaders, FormationAllocationTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "AgentLeader" : "KeyedLeader");
                         });

TEST_F(AllocationTest, ParameterReadsAllocateNothing) {
  ASSERT_TRUE(formation.ok()) << formation.error();
  BaseBehavior* behavior = Make(formation);
  ASSERT_NE(behavior, nullptr);
  ParameterBlock* block = behavior->ParamBlockAt(0);
  std::vector<SceneNode*> followers = Agents("follower", 8);
  block->AppendEntries(2, 8, followers.data(), 0);
  Point3 row(1, 2, 3);
  block->AppendEntries(4, 1, &row, 0);

  long long n = Allocations([&] {
    for (int t = 0; t < 100 * kFrame; t += kFrame) {
      Interval valid;
      float f = 0;
      int i = 0;
      Point3 p;
      const char* s = nullptr;
      SceneNode* node = nullptr;
      block->ReadValue(0, t, s, valid, 0);
      block->ReadValue(1, t, node, valid, 0);
      for (int k = 0; k < 8; ++k) block->ReadValue(2, t, node, valid, k);
      block->ReadValue(4, t, p, valid, 0);
      block->ReadValue(8, t, i, valid, 0);
      block->ReadValue(9, t, f, valid, 0);
      block->ReadValue(10, t, p, valid, 0);
      block->ReadFloat(12, 0, 0);
      block->ReadInt(14, t, 0);
      block->ReadNode(2, t, 3);
      block->TableCount(2);
      block->TableCount(7);
      // Reads that fail allocate nothing either.
      block->ReadValue(99, t, f, valid, 0);
      block->ReadValue(2, t, node, valid, 8);
    }
  });
  EXPECT_EQ(n, 0);
}

// A capture appends its rows one entry at a time inside one undo step; the
// step's records must grow with the entries appended, not with the table's
// length at each append.
TEST_F(AllocationTest, AnUndoStepOfManyAppendsKeepsLinearRoom) {
  BaseBehavior* behavior = Make(formation);
  ASSERT_NE(behavior, nullptr);
  ParameterBlock* block = behavior->ParamBlockAt(0);
  constexpr int kRows = 2000;
  theHold.Begin();
  Allocations([&] {
    for (int i = 0; i < kRows; ++i) {
      Point3 row(static_cast<float>(i), 0, 0);
      block->AppendEntries(7, 1, &row, 1);
    }
  });
  theHold.Accept("rows");
  // A few hundred bytes an entry at most; a copy of the table per append
  // would take kRows * kRows / 2 entries.
  EXPECT_LT(hostsim::validate::Allocations().bytes, 1000LL * kRows);
  ASSERT_EQ(block->TableCount(7), kRows);

  ASSERT_TRUE(hostsim::Undo());
  EXPECT_EQ(block->TableCount(7), 0);
  ASSERT_TRUE(hostsim::Redo());
  ASSERT_EQ(block->TableCount(7), kRows);
  Point3 last;
  Interval valid;
  block->ReadValue(7, 0, last, valid, kRows - 1);
  EXPECT_EQ(last, Point3(static_cast<float>(kRows - 1), 0, 0));
}

}  // namespace

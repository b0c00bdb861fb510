// The stand-in scene: keyed nodes, deletion, stand-in agents.
#include "hostsim/core/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hostsim/core/refs_host.h"
#include "hostsim/core/undo_stack.h"

namespace {

using hostsim::HostNode;
using hostsim::Scene;
using hostsim::TransformKey;

constexpr TimeValue kFrame = 160;

::testing::AssertionResult Near(const Matrix3& a, const Matrix3& b, float tol = 1e-5f) {
  // A matrix is four rows of three components, the last row being the translation. The tolerance
  // applies to each component by itself, and the first one outside it is reported with its place.
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 3; ++k) {
      if (std::fabs(a.GetRow(i)[k] - b.GetRow(i)[k]) > tol) {
        return ::testing::AssertionFailure() << "row " << i << " component " << k << ": "
                                             << a.GetRow(i)[k] << " vs " << b.GetRow(i)[k];
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Gives each test an empty scene and an empty undo stack, and turns every test into a leak check:
// targets it leaves alive after the cleanup make TearDown fail.
class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Scene::Current().Clear();
    hostsim::ClearUndo();
    // Taken after both clears, so that nodes left over from earlier work do not count toward this
    // test.
    baseline = hostsim::LiveTargetCount();
  }
  void TearDown() override {
    Scene::Current().Clear();
    // Clearing the scene is not enough, since nodes held by undo steps are no longer in it; they
    // must go before the count is compared.
    hostsim::ClearUndo();
    EXPECT_EQ(hostsim::LiveTargetCount(), baseline);
  }
  int baseline = 0;
};

TEST_F(SceneTest, ComposeAppliesScaleThenRotationThenTranslation) {
  // The point (1, 0, 0) is scaled to (2, 0, 0), turned by 90 degrees about z to (0, 2, 0) and
  // moved to (5, 2, 0). Any other order of the three steps ends elsewhere.
  Matrix3 m = hostsim::ComposeTransform(Point3(5, 0, 0), Point3(0, 0, 90), Point3(2, 2, 2));
  Point3 p = Point3(1, 0, 0) * m;
  EXPECT_NEAR(p.x, 5.0f, 1e-5f);
  EXPECT_NEAR(p.y, 2.0f, 1e-5f);
  EXPECT_NEAR(p.z, 0.0f, 1e-5f);
  // X, then Y: a point on z turned about x goes to -y, and y stays under a turn about y.
  Point3 q = Point3(0, 0, 1) * hostsim::ComposeTransform({}, Point3(90, 90, 0), Point3(1, 1, 1));
  EXPECT_NEAR(q.y, -1.0f, 1e-5f);
  EXPECT_EQ(hostsim::ComposeTransform({}, {}, Point3(1, 1, 1)), Matrix3());
}

TEST_F(SceneTest, KeyedNodeInterpolatesAndHolds) {
  HostNode* n = Scene::Current().CreateNode("mover");
  TransformKey late{10, Point3(10, 20, 0), Point3(0, 0, 90), Point3(3, 3, 3)};
  TransformKey early{0, Point3(0, 0, 0), Point3(0, 0, 0), Point3(1, 1, 1)};
  n->SetKeys({late, early});  // sorted on entry
  ASSERT_EQ(n->Keys().front().frame, 0);

  struct Case {
    const char* name;
    TimeValue t;
    Point3 position, rotation, scale;
  } cases[] = {
      {"before the first key", -5 * kFrame, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
      {"on the first key", 0, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
      {"half way", 5 * kFrame, {5, 10, 0}, {0, 0, 45}, {2, 2, 2}},
      {"between frames", kFrame / 2, {0.5f, 1, 0}, {0, 0, 4.5f}, {1.1f, 1.1f, 1.1f}},
      {"on the last key", 10 * kFrame, {10, 20, 0}, {0, 0, 90}, {3, 3, 3}},
      {"after the last key", 50 * kFrame, {10, 20, 0}, {0, 0, 90}, {3, 3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Near(n->NodeWorldTransform(c.t),
                     hostsim::ComposeTransform(c.position, c.rotation, c.scale), 1e-4f));
  }
  Interval valid = FOREVER;
  // Between keys the result is good for the asked time only, so the interval shrinks from FOREVER
  // to that single instant.
  n->NodeWorldTransform(3 * kFrame, &valid);
  EXPECT_EQ(valid, Interval(3 * kFrame, 3 * kFrame));

  n->SetTransform(TransMatrix(Point3(1, 2, 3)));
  EXPECT_TRUE(n->Keys().empty());
  // Set back first, because the call above narrowed it; a fixed transform must leave it at
  // FOREVER.
  valid = FOREVER;
  EXPECT_EQ(n->NodeWorldTransform(7 * kFrame, &valid), TransMatrix(Point3(1, 2, 3)));
  EXPECT_EQ(valid, FOREVER);
}

// A keyed transform is evaluated once per time and kept; whatever changes the keys or the fixed
// transform drops it, and every call is still counted.
TEST_F(SceneTest, AKeptTransformIsDroppedWhenTheNodeChanges) {
  HostNode* n = Scene::Current().CreateNode("n");
  n->SetKeys({{0, Point3(0, 0, 0), {}, {1, 1, 1}}, {10, Point3(10, 0, 0), {}, {1, 1, 1}}});
  EXPECT_EQ(n->NodeWorldTransform(5 * kFrame).GetTrans(), Point3(5, 0, 0));
  EXPECT_EQ(n->NodeWorldTransform(5 * kFrame).GetTrans(), Point3(5, 0, 0));
  // The same time is asked for again after each change, so a result kept from the earlier keys
  // would show up as (5, 0, 0) instead of (0, 10, 0).
  n->SetKeys({{0, Point3(0, 0, 0), {}, {1, 1, 1}}, {10, Point3(0, 20, 0), {}, {1, 1, 1}}});
  EXPECT_EQ(n->NodeWorldTransform(5 * kFrame).GetTrans(), Point3(0, 10, 0));
  n->SetTransform(TransMatrix(Point3(1, 2, 3)));
  EXPECT_EQ(n->NodeWorldTransform(5 * kFrame).GetTrans(), Point3(1, 2, 3));
  n->SetKeys({{0, Point3(0, 0, 4), {}, {1, 1, 1}}});
  EXPECT_EQ(n->NodeWorldTransform(5 * kFrame).GetTrans(), Point3(0, 0, 4));
  // Asked again at the time kept: the same answer and the same narrowed interval.
  Interval valid = FOREVER;
  n->SetKeys({{0, Point3(0, 0, 0), {}, {1, 1, 1}}, {10, Point3(10, 0, 0), {}, {1, 1, 1}}});
  n->NodeWorldTransform(3 * kFrame);
  EXPECT_EQ(n->NodeWorldTransform(3 * kFrame, &valid).GetTrans(), Point3(3, 0, 0));
  EXPECT_EQ(valid, Interval(3 * kFrame, 3 * kFrame));
  // Seven calls on this node, including the two repeats that could be answered from the kept
  // result.
  EXPECT_EQ(n->evaluations, 7);
}

TEST_F(SceneTest, CountsAndRecordsEvaluations) {
  HostNode* n = Scene::Current().CreateNode("n");
  n->NodeWorldTransform(0);
  n->recordEvaluations = true;
  n->NodeWorldTransform(160);
  n->NodeWorldTransform(-160);
  // The call at time 0 came before recording was switched on, so it is counted but missing from
  // the list.
  EXPECT_EQ(n->evaluations, 3);
  EXPECT_EQ(n->evaluatedAt, (std::vector<TimeValue>{160, -160}));
}

TEST_F(SceneTest, CreateFindAndClear) {
  Scene& s = Scene::Current();
  HostNode* a = s.CreateNode("a");
  HostNode* agent = s.CreateAgentNode("agent");
  EXPECT_EQ(s.Find("a"), a);
  EXPECT_EQ(s.Find("agent"), agent);
  EXPECT_EQ(s.Find("nobody"), nullptr);
  EXPECT_NE(a->ObjectOfNode(), nullptr);
  EXPECT_NE(a->ObjectOfNode()->ClassIdentifier(), AGENT_CLASS_ID);
  EXPECT_EQ(a->Agent(), nullptr);
  EXPECT_EQ(agent->ObjectOfNode()->ClassIdentifier(), AGENT_CLASS_ID);
  EXPECT_EQ(agent->SuperClassIdentifier(), NODE_SUPER_CLASS_ID);
  EXPECT_EQ(agent->ObjectOfNode()->SuperClassIdentifier(), OBJECT_SUPER_CLASS_ID);
  EXPECT_EQ(hostsim::LiveTargetCount(), baseline + 4) << "two nodes and their objects";
  s.Clear();
  EXPECT_TRUE(s.Nodes().empty());
  EXPECT_EQ(hostsim::LiveTargetCount(), baseline);
}

// Something that refers to nodes without a slot, as a parameter block does,
// and reads the node's name when it hears that it goes.
class NodeWatcher : public ReferenceMaker {
 public:
  // Notes the name while the message is being delivered. The cast succeeds only if the target is
  // still a whole node at that point; a message sent from a base class destructor would give "?"
  // instead.
  RefResult RefChanged(Interval, ReferenceTarget* t, PartID&, RefMessage m) override {
    if (m == REFMSG_TARGET_DELETED) {
      auto* node = dynamic_cast<SceneNode*>(t);
      heard.push_back(node ? node->NameOfNode() : "?");
      // Shows whether the node had already left the scene when the message arrived. The member
      // starts as true, so false proves that a message came and came after the removal.
      inScene = Scene::Current().Find(heard.back()) != nullptr;
    }
    return REF_SUCCEED;
  }
  std::vector<std::string> heard;
  bool inScene = true;
};

TEST_F(SceneTest, DeleteNodeTellsDependentsAndLeavesTheScene) {
  Scene& s = Scene::Current();
  HostNode* a = s.CreateNode("a");
  HostNode* b = s.CreateNode("b");
  NodeWatcher watcher;
  a->AddDependent(&watcher);
  b->AddDependent(&watcher);
  s.DeleteNode(a);
  EXPECT_EQ(watcher.heard, (std::vector<std::string>{"a"}));
  EXPECT_FALSE(watcher.inScene);
  EXPECT_EQ(s.Nodes(), (std::vector<HostNode*>{b}));
  EXPECT_EQ(s.Find("a"), nullptr);
  EXPECT_EQ(a->DependentCount(), 0);
  // The deletion is an undo step that keeps the node (and its object) alive.
  EXPECT_EQ(hostsim::UndoCount(), 1);
  EXPECT_EQ(hostsim::UndoLabel(), "Delete");
  EXPECT_TRUE(s.KeptForUndo(a));
  // Both nodes and both objects still count: b is in the scene and a is held by the undo step.
  EXPECT_EQ(hostsim::LiveTargetCount(), baseline + 4);

  // A node deleted some other way leaves the scene too.
  b->DestroySelf();
  EXPECT_TRUE(s.Nodes().empty());
  EXPECT_EQ(watcher.heard.size(), 2u);

  // Dropping the step destroys the kept node for good.
  hostsim::ClearUndo();
  EXPECT_EQ(hostsim::LiveTargetCount(), baseline);
  EXPECT_EQ(watcher.heard.size(), 2u);  // told once, when it left the scene
}

TEST_F(SceneTest, UndoPutsADeletedNodeBackAtItsPlaceAndRedoDeletesItAgain) {
  Scene& s = Scene::Current();
  HostNode* a = s.CreateNode("a");
  HostNode* b = s.CreateNode("b");
  HostNode* c = s.CreateNode("c");
  // The steps are undone in reverse, so a returns to the front first and b then fits between a and
  // c. Each place was noted when the node was deleted and is right again only in that order.
  s.DeleteNode(b);
  s.DeleteNode(a);
  EXPECT_EQ(s.Nodes(), (std::vector<HostNode*>{c}));
  ASSERT_TRUE(hostsim::Undo());
  EXPECT_EQ(s.Nodes(), (std::vector<HostNode*>{a, c}));
  ASSERT_TRUE(hostsim::Undo());
  EXPECT_EQ(s.Nodes(), (std::vector<HostNode*>{a, b, c}));
  EXPECT_EQ(s.Find("b"), b);
  EXPECT_FALSE(s.KeptForUndo(b));

  NodeWatcher watcher;
  b->AddDependent(&watcher);
  // Redoes the older deletion, that of b. The watcher was attached after the undo and is told, so
  // a redo notifies dependents just as the first deletion did.
  ASSERT_TRUE(hostsim::Redo());
  EXPECT_EQ(s.Nodes(), (std::vector<HostNode*>{a, c}));
  EXPECT_EQ(watcher.heard, (std::vector<std::string>{"b"}));
  EXPECT_EQ(b->DependentCount(), 0);
  ASSERT_TRUE(hostsim::Undo());

  // A new step drops the undone deletions; their nodes are in the scene then and stay.
  const int live = hostsim::LiveTargetCount();
  HostNode* d = s.CreateNode("d");
  s.DeleteNode(d);
  EXPECT_EQ(hostsim::RedoCount(), 0);
  // The extra two are d and its object, held by the new undo step. A lower count would mean that
  // dropping the redo steps had destroyed a or b, which are back in the scene.
  EXPECT_EQ(hostsim::LiveTargetCount(), live + 2);
  EXPECT_EQ(s.Nodes(), (std::vector<HostNode*>{a, b, c}));
  EXPECT_EQ(std::string(b->NameOfNode()), "b");
}

TEST_F(SceneTest, AgentInterfaceAndCalls) {
  HostNode* n = Scene::Current().CreateAgentNode("agent");
  Object* obj = n->ObjectOfNode();
  auto* agent = static_cast<AgentInterface*>(obj->FindInterface(AGENT_INTERFACE_ID));
  ASSERT_NE(agent, nullptr);
  // Both routes, the interface lookup by ID and the direct accessor, must lead to the same agent.
  EXPECT_EQ(agent, n->Agent());
  EXPECT_EQ(obj->FindInterface(AGENT_INTERFACE_ID + 1), nullptr);

  hostsim::StandInAgent& a = *n->Agent();
  a.position = Point3(1, 2, 3);
  a.speedLimit = 4.0f;
  a.recordCalls = true;
  EXPECT_EQ(agent->GetPosition(), Point3(1, 2, 3));
  EXPECT_EQ(agent->GetSpeedLimit(320), 4.0f);
  EXPECT_EQ(agent->CanDraw(), 1);
  Point3 from(0, 0, 0), to(1, 0, 0);
  agent->DrawVector(&from, &to, Point3(1, 0, 0), 1);
  // Getters and CanDraw are recorded as well as drawing, in call order: GetPosition,
  // GetSpeedLimit, CanDraw, DrawVector. Hence index 1 is the speed limit and index 3 the vector.
  ASSERT_EQ(a.calls.size(), 4u);
  EXPECT_EQ(a.calls[1].kind, hostsim::AgentCall::kGetSpeedLimit);
  EXPECT_EQ(a.calls[1].t, 320);
  EXPECT_EQ(a.calls[3].b, to);
  EXPECT_EQ(a.calls[3].arg, 1);

  a.calls.clear();
  // With this flag on, GetSpeed leaves no entry and the sphere is the only call listed.
  a.recordDrawsOnly = true;
  agent->GetSpeed();
  agent->DrawSphere(&to, 0.5f, Point3(0, 1, 0));
  ASSERT_EQ(a.calls.size(), 1u);
  EXPECT_EQ(a.calls[0].kind, hostsim::AgentCall::kDrawSphere);
  EXPECT_EQ(a.calls[0].radius, 0.5f);
}

TEST_F(SceneTest, SimTransformFallsBackToTheNode) {
  HostNode* n = Scene::Current().CreateAgentNode("agent");
  n->SetTransform(TransMatrix(Point3(7, 0, 0)));
  AgentInterface* agent = n->Agent();
  EXPECT_EQ(agent->GetSimTransform(n, 160), TransMatrix(Point3(7, 0, 0)));
  // With no simTransform set, the agent asks the node, which counts as one evaluation. Once the
  // function is set it answers alone, so the count is still 1 at the end.
  EXPECT_EQ(n->evaluations, 1);
  n->Agent()->simTransform = [](SceneNode*, TimeValue t) {
    return TransMatrix(Point3(static_cast<float>(t), 0, 0));
  };
  EXPECT_EQ(agent->GetSimTransform(n, 320), TransMatrix(Point3(320, 0, 0)));
  EXPECT_EQ(n->evaluations, 1);
}

}  // namespace

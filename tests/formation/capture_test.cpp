// Recording the formation (the record button) and keeping the follower list
// and the offset rows together when followers' nodes are deleted.
#include "formation_fixture.h"

namespace formation_test {
namespace {

// The leader stands at (10, 0, 0) turned 90 degrees about z, so its x axis
// is the world's y axis; a follower at (10, 20, 0) is 20 units along it.
class CaptureTest : public FormationTest {
 protected:
  void SetUp() override {
    FormationTest::SetUp();
    if (HasFatalFailure()) return;
    leader = Agent("Leader", At(P(10, 0, 0), P(0, 0, 90)));
    a = Agent("A", At(P(10, 20, 0)));
    b = Agent("B", At(P(0, 0, 0), P(90, 0, 0)));
    SetLeader(leader);
  }

  // A's offset: 20 along the leader's x axis, turned back by 90 degrees about z.
  static Matrix3 OffsetOfA() { return At(P(20, 0, 0), P(0, 0, -90)); }
  // B's: at the leader's (-10, 0, 0)... seen from the leader: world origin is
  // 10 units behind it along world x, which is the leader's -y.
  static Matrix3 OffsetOfB() {
    return At(P(0, 0, 0), P(90, 0, 0)) * Inverse(At(P(10, 0, 0), P(0, 0, 90)));
  }

  hostsim::HostNode* leader = nullptr;
  hostsim::HostNode* a = nullptr;
  hostsim::HostNode* b = nullptr;
};

TEST_F(CaptureTest, RecordsEachFollowerRelativeToTheLeader) {
  SetFollowers({a, b});
  Record(0);
  EXPECT_EQ(Followers(), (std::vector<SceneNode*>{a, b}));
  const std::vector<Matrix3> offsets = Offsets();
  ASSERT_EQ(offsets.size(), 2u);
  ExpectNear(offsets[0].GetTrans(), P(20, 0, 0));
  ExpectNear(offsets[0], OffsetOfA());
  ExpectNear(offsets[1], OffsetOfB());
  // At the capture time the place is the follower's own transform.
  ExpectNear(offsets[1] * leader->NodeWorldTransform(0), b->NodeWorldTransform(0));
}

TEST_F(CaptureTest, LeaderInTheListIsDroppedFirst) {
  SetFollowers({a, leader, b});
  Record(0);
  EXPECT_EQ(Followers(), (std::vector<SceneNode*>{a, b}));
  const std::vector<Matrix3> offsets = Offsets();
  ASSERT_EQ(offsets.size(), 2u);
  ExpectNear(offsets[0], OffsetOfA());
  ExpectNear(offsets[1], OffsetOfB());
}

TEST_F(CaptureTest, LeaderListedTwiceLosesItsLastEntryOnly) {
  SetFollowers({leader, a, leader});
  Record(0);
  EXPECT_EQ(Followers(), (std::vector<SceneNode*>{leader, a}));
  const std::vector<Matrix3> offsets = Offsets();
  ASSERT_EQ(offsets.size(), 2u);
  ExpectNear(offsets[0], Matrix3());
  ExpectNear(offsets[1], OffsetOfA());
}

TEST_F(CaptureTest, EmptiedEntryRecordsTheIdentity) {
  SetFollowers({a, nullptr, b});
  Record(0);
  EXPECT_EQ(Followers(), (std::vector<SceneNode*>{a, nullptr, b}));
  const std::vector<Matrix3> offsets = Offsets();
  ASSERT_EQ(offsets.size(), 3u);
  EXPECT_EQ(offsets[1], Matrix3());
  ExpectNear(offsets[2], OffsetOfB());
}

TEST_F(CaptureTest, WithoutALeaderOnlyTheLastEmptiedEntryGoes) {
  SetLeader(nullptr);
  SetFollowers({nullptr, a, nullptr, b});
  const std::vector<Matrix3> before = {TransMatrix(P(1, 0, 0)), TransMatrix(P(2, 0, 0)),
                                       TransMatrix(P(3, 0, 0)), TransMatrix(P(4, 0, 0))};
  SetOffsets(before);
  Record(0);
  EXPECT_EQ(Followers(), (std::vector<SceneNode*>{nullptr, a, b}));
  const std::vector<Matrix3> offsets = Offsets();
  ASSERT_EQ(offsets.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(offsets[i], before[i]);
}

TEST_F(CaptureTest, EmptyListLeavesNoRows) {
  SetOffsets({TransMatrix(P(1, 0, 0))});
  Record(0);
  EXPECT_TRUE(Followers().empty());
  EXPECT_TRUE(Offsets().empty());
}

TEST_F(CaptureTest, ScaleIsIgnored) {
  SetFollowers({a, b});
  Record(0);
  const std::vector<Matrix3> unscaled = Offsets();

  leader->SetTransform(At(P(10, 0, 0), P(0, 0, 90), P(2, 2, 2)));
  a->SetTransform(At(P(10, 20, 0), Point3(), P(3, 1, 0.5f)));
  Record(0);
  const std::vector<Matrix3> scaled = Offsets();
  ASSERT_EQ(scaled.size(), unscaled.size());
  for (size_t i = 0; i < scaled.size(); ++i) ExpectNear(scaled[i], unscaled[i]);
}

TEST_F(CaptureTest, RecordsAtThePanelsTime) {
  hostsim::TransformKey k0, k5;
  k0.frame = 0;
  k5.frame = 5;
  k0.position = P(0, 0, 0);
  k5.position = P(50, 0, 0);
  leader->SetKeys({k0, k5});
  k0.position = P(0, 5, 0);
  k5.position = P(60, 0, 0);
  a->SetKeys({k0, k5});
  SetFollowers({a});
  Record(5 * kFrame);
  const std::vector<Matrix3> offsets = Offsets();
  ASSERT_EQ(offsets.size(), 1u);
  ExpectNear(offsets[0].GetTrans(), P(10, 0, 0));
}

TEST_F(CaptureTest, DeletingAFollowerKeepsTheOthersOffsets) {
  std::vector<hostsim::HostNode*> nodes;
  std::vector<SceneNode*> list;
  for (int i = 0; i < 5; ++i) {
    nodes.push_back(Agent("F" + std::to_string(i), At(P(10, 0, static_cast<float>(i)))));
    list.push_back(nodes.back());
  }
  SetFollowers(list);
  Record(0);
  const std::vector<Matrix3> before = Offsets();
  ASSERT_EQ(before.size(), 5u);

  hostsim::Scene::Current().DeleteNode(nodes[2]);
  EXPECT_EQ(Followers(), (std::vector<SceneNode*>{list[0], list[1], list[3], list[4]}));
  const std::vector<Matrix3> after = Offsets();
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[2], before[3]);
  EXPECT_EQ(after[3], before[4]);
}

TEST_F(CaptureTest, DeletedLeaderRemovesNoFollowerEntryButRefreshesThePanel) {
  // An emptied entry waits in the list; the leader's deletion is about the
  // leader parameter, not the list.
  SetFollowers({a, nullptr});
  hostsim::HeadlessPanel* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(panel->ControlText(kLeaderButton), "Leader");
  const int redraws = panel->invalidations;

  hostsim::Scene::Current().DeleteNode(leader);
  EXPECT_EQ(block->LastChangedParam(), kLeader);
  EXPECT_EQ(Followers(), (std::vector<SceneNode*>{a, nullptr}));
  EXPECT_EQ(panel->ControlText(kLeaderButton), String(195));
  EXPECT_GT(panel->invalidations, redraws);
}

}  // namespace
}  // namespace formation_test

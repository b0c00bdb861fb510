// The pursuit panel is the host's alone; the behavior only asks it to redraw
// when its block changes.
#include "hostsim/core/panel_host.h"
#include "hostsim/core/scene.h"
#include "support/plugin_fixture.h"

namespace {

// Drives the pursuit behavior loaded from Pursuit.dlo through an edit session and watches the
// headless panel that session opens. Block 0 is the state both sides share: a write to it has to
// invalidate the panel, and a value set through a control has to be readable from it.
// HeadlessPanel::Current() is non-null only between BeginEditParams and EndEditParams here, so
// each test fetches the panel after beginning.
class PursuitPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin_.ok()) << plugin_.error();
    behavior_ = plugin_.Create();
    ASSERT_NE(behavior_, nullptr);
  }
  void TearDown() override {
    // A fatal assertion can end a test with its panel still open, so it is closed here while the
    // behavior that opened it still exists.
    if (hostsim::HeadlessPanel::Current()) behavior_->EndEditParams(GetCOREInterface(), 0, nullptr);
    if (behavior_) behavior_->DestroySelf();
    hostsim::Scene::Current().Clear();
  }

  // The fixture's members outlive TearDown, so DestroySelf still runs with the module loaded.
  testsupport::LoadedPlugin plugin_{"Pursuit.dlo"};
  BaseBehavior* behavior_ = nullptr;
};

TEST_F(PursuitPanelTest, ChangeMessageRedrawsTheOpenPanelOthersOnlySucceed) {
  ReferenceTarget* block = behavior_->ParamBlockAt(0);
  PartID part = PART_ALL;
  // No panel open: still answered.
  EXPECT_EQ(behavior_->RefChanged(FOREVER, block, part, REFMSG_CHANGE), REF_SUCCEED);

  behavior_->BeginEditParams(GetCOREInterface(), 0, nullptr);
  hostsim::HeadlessPanel* panel = hostsim::HeadlessPanel::Current();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->MapBlock(), behavior_->ParamBlockAt(0));

  int before = panel->invalidations;
  EXPECT_EQ(behavior_->RefChanged(FOREVER, block, part, REFMSG_CHANGE), REF_SUCCEED);
  EXPECT_EQ(panel->invalidations, before + 1);

  before = panel->invalidations;
  // All four messages share one starting count, so a redraw caused by any of them fails the check
  // after the loop.
  for (RefMessage other : {REFMSG_TARGET_DELETED, REFMSG_NODETAB_ENTRY_DELETED, 0, 12345}) {
    EXPECT_EQ(behavior_->RefChanged(FOREVER, block, part, other), REF_SUCCEED) << other;
  }
  EXPECT_EQ(panel->invalidations, before);

  // A change of the block itself reaches the panel the same way.
  before = panel->invalidations;
  ASSERT_TRUE(behavior_->ParamBlockAt(0)->WriteValue(5, 0, 3.0f));
  // A direct message must redraw exactly once, but a write may announce itself more than once, so
  // only growth is required.
  EXPECT_GT(panel->invalidations, before);

  behavior_->EndEditParams(GetCOREInterface(), 0, nullptr);
  EXPECT_EQ(hostsim::HeadlessPanel::Current(), nullptr);
}

TEST_F(PursuitPanelTest, DialogBindsEveryControlToItsParameter) {
  behavior_->BeginEditParams(GetCOREInterface(), 0, nullptr);
  hostsim::HeadlessPanel* panel = hostsim::HeadlessPanel::Current();
  ASSERT_NE(panel, nullptr);
  for (int id : {1004, 1030, 1031, 1035, 1036, 1104, 1105}) {
    EXPECT_TRUE(panel->HasControl(id)) << id;
  }
  ParameterBlock* block = behavior_->ParamBlockAt(0);

  // The spinner is bounded by the parameter's range.
  EXPECT_TRUE(panel->SetSpinner(1105, 1e9f));
  // Out-of-range input is clamped rather than refused: 1e9 becomes 100000, and 0 through the other
  // spinner becomes 0.001. Both spinners write parameter 5.
  EXPECT_EQ(block->ReadFloat(5), 100000.0f);
  EXPECT_TRUE(panel->SetSpinner(1104, 0.0f));
  EXPECT_EQ(block->ReadFloat(5), 0.001f);

  EXPECT_TRUE(panel->SetCheck(1035, false));
  EXPECT_EQ(block->ReadInt(4), 0);
  EXPECT_TRUE(panel->SetCheck(1030, false));
  EXPECT_EQ(block->ReadInt(7), 0);
  EXPECT_TRUE(panel->SetColor(1036, Point3(1, 0.5f, 0)));
  EXPECT_TRUE(panel->SetColor(1031, Point3(0.25f, 0, 1)));
  Point3 colour;
  Interval valid = FOREVER;
  block->ReadValue(3, 0, colour, valid, 0);
  // The two colours differ, so controls bound to each other's parameters would fail here.
  EXPECT_EQ(colour, Point3(1, 0.5f, 0));
  block->ReadValue(6, 0, colour, valid, 0);
  EXPECT_EQ(colour, Point3(0.25f, 0, 1));

  // Any node may be picked, an agent or not.
  hostsim::HostNode* rock = hostsim::Scene::Current().CreateNode("rock");
  EXPECT_TRUE(panel->Pick(1004, rock));
  EXPECT_EQ(block->ReadNode(2), rock);
  hostsim::HostNode* agent = hostsim::Scene::Current().CreateAgentNode("runner");
  EXPECT_TRUE(panel->Pick(1004, agent));
  EXPECT_EQ(block->ReadNode(2), agent);
}

}  // namespace

// The formation panel: leader and follower labels, the select-by-name button
// with its one undo step, the follower and leader pick buttons, and the
// select-by-name button's icon.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "formation_fixture.h"
#include "hostsim/core/messages.h"

namespace formation_test {
namespace {

// Works the panel as a user would, by pressing buttons, picking nodes and answering the name
// dialog, then compares the block's tables, the labels, the undo stack and the dialog's record
// with the expected state. Other tests write to the block while the panel is open and check that
// the labels follow. An answer to the name dialog must be queued before the button is pressed,
// since the press runs the dialog. The last tests look at the button's image list and at behaviors
// destroyed while a panel or a colour broadcast can still reach for them.
class PanelTest : public FormationTest {
 protected:
  // Three agents can become followers, while the leader and the box are plain nodes. None is
  // written to the block here; tests enter what they need.
  void SetUp() override {
    FormationTest::SetUp();
    if (HasFatalFailure()) return;
    leader = Plain("Leader");
    a = Agent("A", At(P(10, 0, 0)));
    b = Agent("B", At(P(0, 10, 0)));
    c = Agent("C", At(P(0, 0, 10)));
    box = Plain("Box");
  }

  // Needs an open panel, since the current one is used without a null check; the same goes for
  // FollowerLabel.
  std::string LeaderLabel() {
    return hostsim::HeadlessPanel::Current()->ControlText(kLeaderButton);
  }
  std::string FollowerLabel() {
    return hostsim::HeadlessPanel::Current()->ControlText(kFollowerButton);
  }

  hostsim::HostNode* leader = nullptr;
  hostsim::HostNode* a = nullptr;
  hostsim::HostNode* b = nullptr;
  hostsim::HostNode* c = nullptr;
  hostsim::HostNode* box = nullptr;
};

TEST_F(PanelTest, AllControlsOfTheBlockAreInTheDialog) {
  // Cleared before the panel opens, so that any message found afterwards comes from the opening
  // and fails the test with its own text.
  hostsim::ClearHostMessages();
  hostsim::HeadlessPanel* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  for (const hostsim::HostMessage& m : hostsim::HostMessages()) ADD_FAILURE() << m.text;
  for (int id : {1003, 1004, 1009, 1010, 1026, 1027, 1030, 1031, 1035, 1036, 1037, 1104, 1105}) {
    EXPECT_TRUE(panel->HasControl(id)) << id;
  }
}

TEST_F(PanelTest, LabelsWhenThePanelOpens) {
  struct Case {
    const char* name;
    std::vector<SceneNode*> followers;
    bool withLeader;
    std::string leaderLabel, followerLabel;
  };
  // The length of the list decides, not the nodes still in it: {a, nullptr} has one node but two
  // entries, so it shows text 196 and not "A".
  const Case cases[] = {
      {"nothing set", {}, false, String(195), String(195)},
      {"one follower", {a}, true, "Leader", "A"},
      {"several followers", {a, b}, true, "Leader", String(196)},
      {"an emptied entry among several", {a, nullptr}, true, "Leader", String(196)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SetLeader(k.withLeader ? leader : nullptr);
    SetFollowers(k.followers);
    // Opened after the block is filled, so the labels come from the opening itself and not from a
    // later change.
    ASSERT_NE(OpenPanel(), nullptr);
    EXPECT_EQ(LeaderLabel(), k.leaderLabel);
    EXPECT_EQ(FollowerLabel(), k.followerLabel);
    ClosePanel();
  }
}

TEST_F(PanelTest, LabelsFollowChangesOfTheBlock) {
  ASSERT_NE(OpenPanel(), nullptr);
  SetFollowers({a, b});
  EXPECT_EQ(FollowerLabel(), String(196));
  SetFollowers({b});
  EXPECT_EQ(FollowerLabel(), "B");
  // A single emptied entry leaves the label as it was.
  SceneNode* none = nullptr;
  ASSERT_TRUE(block->WriteValue(kFollowers, 0, none, 0));
  EXPECT_EQ(FollowerLabel(), "B");
  // The emptied entry still counted as one; a list of length zero is what brings back text 195.
  SetFollowers({});
  EXPECT_EQ(FollowerLabel(), String(195));
  SetLeader(leader);
  EXPECT_EQ(LeaderLabel(), "Leader");
  SetLeader(nullptr);
  EXPECT_EQ(LeaderLabel(), String(195));
}

TEST_F(PanelTest, LeaderPickAcceptsAnyNode) {
  hostsim::HeadlessPanel* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  // The box is not an agent; the follower button refuses the same node.
  ASSERT_TRUE(panel->Pick(kLeaderButton, box));
  EXPECT_EQ(block->ReadNode(kLeader, 0, 0), box);
  EXPECT_EQ(LeaderLabel(), "Box");
}

// Records the change messages that a node sends to what depends on it.
class MessageWatch : public ReferenceMaker {
 public:
  RefResult RefChanged(Interval, ReferenceTarget* target, PartID& part,
                       RefMessage message) override {
    // Other messages are let through uncounted, so a test can expect an exact number of changes.
    if (message == REFMSG_CHANGE) {
      ++changes;
      lastTarget = target;
      lastPart = part;
    }
    return REF_SUCCEED;
  }
  int changes = 0;
  ReferenceTarget* lastTarget = nullptr;
  PartID lastPart = 0;
};

TEST_F(PanelTest, FollowerPickOfAnAgentMakesItTheOnlyFollowerAndKeepsTheRows) {
  SetFollowers({a, b});
  const std::vector<Matrix3> rows = {TransMatrix(P(1, 2, 3)), TransMatrix(P(4, 5, 6))};
  SetOffsets(rows);
  hostsim::HeadlessPanel* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  // Read after the block is filled and the panel is open, so that a later rise belongs to the
  // pick.
  const int redraws = panel->invalidations;
  // Whatever else depends on the picked node hears that it changed.
  MessageWatch watch;
  c->AddDependent(&watch);

  ASSERT_TRUE(panel->Pick(kFollowerButton, c));
  // The node belongs to the scene and outlives the watch on the stack, so the link is cut here.
  c->RemoveDependent(&watch);
  EXPECT_EQ(watch.changes, 1);
  EXPECT_EQ(watch.lastTarget, c);
  EXPECT_EQ(watch.lastPart, PART_OBJ);
  EXPECT_EQ(Followers(), std::vector<SceneNode*>{c});
  const std::vector<Matrix3> after = Offsets();
  // Both rows stay beside a single follower: C is now entry 0 and takes over the row (1, 2, 3),
  // while the second row has no follower.
  ASSERT_EQ(after.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(after[i], rows[i]);
  EXPECT_EQ(FollowerLabel(), "C");
  EXPECT_GT(panel->invalidations, redraws);
}

TEST_F(PanelTest, FollowerPickOfANonAgentIsRefused) {
  SetFollowers({a, b});
  hostsim::HeadlessPanel* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->Pick(kFollowerButton, box));
  EXPECT_EQ(Followers(), (std::vector<SceneNode*>{a, b}));
  // A refused pick leaves nothing in the pick parameter either.
  EXPECT_EQ(block->ReadNode(kFollowerPick, 0, 0), nullptr);
}

TEST_F(PanelTest, SelectByNameOffersAgentsMarksFollowersAndIsOneUndoStep) {
  SetLeader(leader);
  SetFollowers({a, b});
  Record(0);
  const std::vector<Matrix3> recorded = Offsets();
  ASSERT_EQ(recorded.size(), 2u);
  // Drops whatever the setup and the recording put on the stack, so that the count of 1 below
  // belongs to the press alone.
  hostsim::ClearUndo();

  hostsim::QueuePickByNameChoice(std::vector<std::string>{"C"});
  ASSERT_TRUE(hostsim::HeadlessPanel::Current()->Press(kSelectByName));
  const hostsim::PickByNameRecord& dialog = hostsim::LastPickByName();
  EXPECT_EQ(dialog.title, String(194));
  EXPECT_EQ(dialog.confirmText, String(194));
  // The leader and the box are missing from the offer because they are plain nodes.
  EXPECT_EQ(dialog.offered, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(dialog.marked, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(dialog.confirmed);

  EXPECT_EQ(Followers(), std::vector<SceneNode*>{c});
  // The old rows belonged to A and B, and none is kept for the new choice.
  EXPECT_TRUE(Offsets().empty());
  EXPECT_EQ(FollowerLabel(), "C");
  ASSERT_EQ(hostsim::UndoCount(), 1);
  EXPECT_EQ(hostsim::UndoLabel(), String(193));

  // One undo has to bring back both the followers and their rows.
  ASSERT_TRUE(hostsim::Undo());
  EXPECT_EQ(Followers(), (std::vector<SceneNode*>{a, b}));
  const std::vector<Matrix3> restored = Offsets();
  ASSERT_EQ(restored.size(), recorded.size());
  for (size_t i = 0; i < recorded.size(); ++i) EXPECT_EQ(restored[i], recorded[i]);
}

TEST_F(PanelTest, SelectByNameSeveralAtOnceInTheDialogsOrder) {
  SetFollowers({a});
  // Chosen against the order of creation, so a result sorted by name or by scene order would not
  // match {c, a}.
  hostsim::QueuePickByNameChoice(std::vector<std::string>{"C", "A"});
  ASSERT_TRUE(OpenPanel()->Press(kSelectByName));
  EXPECT_EQ(Followers(), (std::vector<SceneNode*>{c, a}));
  EXPECT_EQ(FollowerLabel(), String(196));

  // The next dialog starts from the present followers, not from the last choice.
  SetFollowers({b});
  // No value stands for a cancelled dialog, whereas an empty list would confirm an empty choice.
  // Either way the dialog records what was marked when it opened.
  hostsim::QueuePickByNameChoice(std::nullopt);
  ASSERT_TRUE(OpenPanel()->Press(kSelectByName));
  EXPECT_EQ(hostsim::LastPickByName().marked, std::vector<std::string>{"B"});
}

TEST_F(PanelTest, CancelledSelectByNameChangesNothing) {
  SetFollowers({a, b});
  SetOffsets({TransMatrix(P(1, 0, 0)), TransMatrix(P(2, 0, 0))});
  hostsim::HeadlessPanel* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  hostsim::ClearUndo();
  hostsim::QueuePickByNameChoice(std::nullopt);
  ASSERT_TRUE(panel->Press(kSelectByName));
  EXPECT_FALSE(hostsim::LastPickByName().confirmed);
  EXPECT_EQ(Followers(), (std::vector<SceneNode*>{a, b}));
  EXPECT_EQ(Offsets().size(), 2u);
  // A cancelled dialog must not leave even an empty step on the undo stack.
  EXPECT_EQ(hostsim::UndoCount(), 0);
}

TEST_F(PanelTest, ConfirmingAnEmptyChoiceEmptiesTheFollowersAndOffsets) {
  SetFollowers({a, b});
  SetOffsets({TransMatrix(P(1, 0, 0)), TransMatrix(P(2, 0, 0))});
  hostsim::HeadlessPanel* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  // A confirmed choice of nothing, unlike a cancel, replaces the followers with an empty list and
  // empties the rows.
  hostsim::QueuePickByNameChoice(std::vector<std::string>{});
  ASSERT_TRUE(panel->Press(kSelectByName));
  EXPECT_TRUE(Followers().empty());
  EXPECT_TRUE(Offsets().empty());
  EXPECT_EQ(FollowerLabel(), String(195));
}

TEST_F(PanelTest, SelectByNameButtonIconAndTip) {
  ASSERT_NE(OpenPanel(), nullptr);
  const hostsim::ButtonState* button = hostsim::ButtonOf(kSelectByName);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->kind, 0);
  ASSERT_NE(button->images, nullptr);
  EXPECT_EQ(hostsim::ImageCount(button->images), 2);
  // Four entries share two images: the first pair uses image 0, the second pair image 1.
  EXPECT_EQ(std::vector<int>(button->imageIndexes, button->imageIndexes + 4),
            (std::vector<int>{0, 0, 1, 1}));
  EXPECT_EQ(button->width, 16);
  EXPECT_EQ(button->height, 15);
  EXPECT_TRUE(button->tipOn);
  EXPECT_EQ(button->tip, String(168));
  const HIMAGELIST first = button->images;

  ClosePanel();
  // The button's record can still be read after the panel closes, which is how its release is
  // checked.
  EXPECT_TRUE(hostsim::ButtonOf(kSelectByName)->released);
  // The images are made once and kept for the next panel.
  ASSERT_NE(OpenPanel(), nullptr);
  // The same handle with still two images shows that the second opening neither made a new list
  // nor added to the old one.
  EXPECT_EQ(hostsim::ButtonOf(kSelectByName)->images, first);
  EXPECT_EQ(hostsim::ImageCount(first), 2);
}

TEST_F(PanelTest, ClosingThePanelOfABehaviorThatIsGoneStillReleasesTheButton) {
  ASSERT_NE(OpenPanel(), nullptr);
  ASSERT_FALSE(hostsim::ButtonOf(kSelectByName)->released);
  behavior->DestroySelf();
  behavior = nullptr;
  // Keeps TearDown from closing the panel through the behavior, which is now null.
  panelOpen = false;
  ASSERT_NE(hostsim::HeadlessPanel::Current(), nullptr);
  // The panel is still there but has lost its block, so closing it cannot rely on reaching the
  // behavior through it.
  ASSERT_EQ(hostsim::HeadlessPanel::Current()->MapBlock(), nullptr);
  // The host closes the panels whose object is gone.
  plugin.desc()->EndEditParams(GetCOREInterface(), nullptr, 0, nullptr);
  EXPECT_EQ(hostsim::HeadlessPanel::Current(), nullptr);
  EXPECT_TRUE(hostsim::ButtonOf(kSelectByName)->released);
}

TEST_F(PanelTest, ColourChangeReloadsTheIcon) {
  ASSERT_NE(OpenPanel(), nullptr);
  const HIMAGELIST images = hostsim::ButtonOf(kSelectByName)->images;
  ASSERT_EQ(hostsim::ImageCount(images), 2);

  // From a folder without the icon file the list is left empty; back in the
  // right folder it is loaded again, not appended to.
  const std::string iconFolder = hostsim::IconFolder();
  // The process id keeps test runs going on at the same time out of each other's folder.
  const std::filesystem::path empty =
      std::filesystem::temp_directory_path() / ("formation_icons_" + std::to_string(getpid()));
  std::filesystem::create_directories(empty);
  hostsim::SetIconFolder(empty.string());
  BroadcastNotification(NOTIFY_COLOR_CHANGE, nullptr);
  EXPECT_EQ(hostsim::ImageCount(images), 0);
  // The icon folder is shared host state, so it is put back before the next broadcast and for the
  // tests that follow.
  hostsim::SetIconFolder(iconFolder);
  std::filesystem::remove_all(empty);
  BroadcastNotification(NOTIFY_COLOR_CHANGE, nullptr);
  EXPECT_EQ(hostsim::ImageCount(images), 2);
  // Repeated while the list is full: appending would give 2 + 2 = 4 images.
  BroadcastNotification(NOTIFY_COLOR_CHANGE, nullptr);
  EXPECT_EQ(hostsim::ImageCount(images), 2);
}

// A behavior that is gone no longer listens for colour changes: after the
// module has left memory a broadcast must not reach into it.
TEST(FormationModule, DestroyedBehaviorsStopListening) {
  {
    // Local to the inner scope instead of coming from the fixture, so that the module is released
    // before the last broadcast.
    testsupport::LoadedPlugin plugin("Formation.dlo");
    ASSERT_TRUE(plugin.ok()) << plugin.error();
    BaseBehavior* first = plugin.Create();
    BaseBehavior* second = plugin.Create();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    BroadcastNotification(NOTIFY_COLOR_CHANGE, nullptr);  // no panel yet: nothing to reload
    // With two behaviors, a registration left behind by either one would be called by the
    // broadcast after the scope.
    second->DestroySelf();
    first->DestroySelf();
  }
  BroadcastNotification(NOTIFY_COLOR_CHANGE, nullptr);
  // Getting this far is the result; there is no value to compare.
  SUCCEED();
}

}  // namespace
}  // namespace formation_test

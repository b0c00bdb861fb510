// The host's class-descriptor operations: blocks made for new objects,
// panels opened and closed while editing, redraws and resource strings.
#include <memory>

#include "params_support.h"

using namespace paramtest;

namespace {

// Each test starts with a descriptor, one description registered with it, and a heap-allocated
// owner whose block the descriptor built from that description. The description must exist before
// MakeAutoParamBlocks runs, since the blocks come from the registered descriptions. Undo records
// and host messages outlive a test, so both are cleared first.
class ClassDescTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostsim::ClearUndo();
    hostsim::ClearHostMessages();
    cd.resources = resources.handle();
    desc.reset(MakeFormationLike(&cd, &proc, nullptr, nullptr, nullptr));
    ASSERT_TRUE(desc->Valid());
    owner = new TestOwner;
    cd.MakeAutoParamBlocks(owner);
    ASSERT_NE(owner->HostBlock(), nullptr);
  }
  void TearDown() override {
    // Also runs after tests that closed the panel themselves or opened none, so closing twice must
    // do no harm. It comes before DestroySelf so that a panel still open does not outlast the
    // block it shows.
    cd.EndEditParams(nullptr, owner, 0, nullptr);
    owner->DestroySelf();
  }

  // Members are destroyed in reverse order: the description goes first, while the descriptor it
  // deregisters from, the callback and the resources still exist. Keep desc below them.
  ResourceLibrary resources;
  TestClassDesc cd;
  RecordingProc proc;
  std::unique_ptr<ParamBlockDesc2> desc;
  TestOwner* owner = nullptr;
};

TEST_F(ClassDescTest, MakeAutoParamBlocksStoresABlockAtTheReferenceNumber) {
  // The arguments are read by position according to the flags. P_AUTO_CONSTRUCT makes the next
  // value, 1, the reference number; the parameter list then starts at ID 0.
  ParamBlockDesc2 second(1, "{Second", 0, &cd, P_AUTO_CONSTRUCT, 1, 0, "v", TYPE_INT, 0, 0, p_end,
                         p_end);
  // With no flags there is no reference number, so the 0 after the flags is already the parameter
  // ID. Such a description is registered, but no block is built for it.
  ParamBlockDesc2 manual(2, "{Manual", 0, &cd, 0, 0, "v", TYPE_INT, 0, 0, p_end, p_end);
  ASSERT_EQ(cd.NumParamBlockDescs(), 3);
  TestOwner other;
  cd.MakeAutoParamBlocks(&other);
  ASSERT_NE(other.HostBlock(0), nullptr);
  ASSERT_NE(other.HostBlock(1), nullptr);
  EXPECT_EQ(other.HostBlock(0)->BlockDesc(), desc.get());
  EXPECT_EQ(other.HostBlock(1)->BlockDesc(), &second);
  EXPECT_EQ(other.HostBlock(1)->BlockID(), 1);
  EXPECT_EQ(other.HostBlock(1)->BlockOwner(), &other);
  EXPECT_TRUE(IsDependent(other.refs[0], &other));
  // This owner lives on the stack, so it drops its references by hand instead of through
  // DestroySelf, and does so before the second description goes out of scope.
  other.DeleteAllRefs();
}

TEST_F(ClassDescTest, EditingOpensAndClosesThePanel) {
  ParameterBlock* block = owner->Block();
  cd.BeginEditParams(nullptr, owner, 0, nullptr);
  hostsim::HeadlessPanel* panel = hostsim::HeadlessPanel::Current();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(cd.NumParamMaps(), 1);
  EXPECT_EQ(cd.GetParamMap(0), panel);
  // The same panel is reached three ways: from the descriptor, from the block by map index, and as
  // the current headless panel. Index 1 is null because the description has one panel.
  EXPECT_EQ(block->PanelMap(0), panel);
  EXPECT_EQ(block->PanelMap(1), nullptr);
  EXPECT_EQ(panel->MapBlock(), block);
  ASSERT_EQ(proc.calls.size(), 1u);
  EXPECT_EQ(proc.calls[0].msg, WM_INITDIALOG);
  EXPECT_EQ(proc.calls[0].map, panel);
  EXPECT_EQ(proc.calls[0].hWnd, panel->GetHWnd());
  // A control that cannot be found would post a message, so an empty list means the whole dialog
  // was bound.
  EXPECT_TRUE(hostsim::HostMessages().empty());
  // Bound controls show the block's values from the start.
  EXPECT_EQ(panel->ControlText(kScaleEdit), "5");
  EXPECT_EQ(panel->ControlText(kTargetSwatch), "0 0 0.5");

  cd.EndEditParams(nullptr, owner, 0, nullptr);
  ASSERT_EQ(proc.calls.size(), 2u);
  EXPECT_EQ(proc.calls[1].msg, WM_DESTROY);
  // Closing sends WM_DESTROY and then lets go of the callback, once. TearDown's second
  // EndEditParams must not repeat either.
  EXPECT_EQ(proc.deleted, 1);
  EXPECT_EQ(block->PanelMap(0), nullptr);
  EXPECT_EQ(cd.NumParamMaps(), 0);
  EXPECT_EQ(hostsim::HeadlessPanel::Current(), nullptr);
}

TEST_F(ClassDescTest, PanelTimeComesFromTheHostInterface) {
  // 480 ticks is frame 3 at 160 ticks per frame. Any nonzero time would do, as it tells the host's
  // time from a default of 0.
  hostsim::SetCoreTime(480);
  cd.BeginEditParams(GetCOREInterface(), owner, 0, nullptr);
  ASSERT_EQ(proc.calls.size(), 1u);
  EXPECT_EQ(proc.calls[0].t, 480);
  EXPECT_EQ(hostsim::HeadlessPanel::Current()->Time(), 480);
  // The core time is shared by the whole process, so it goes back to the 0 that other tests start
  // from.
  hostsim::SetCoreTime(0);
}

TEST_F(ClassDescTest, OpeningForAnotherObjectClosesTheFirstPanel) {
  TestOwner* other = new TestOwner;
  cd.MakeAutoParamBlocks(other);
  cd.BeginEditParams(nullptr, owner, 0, nullptr);
  // No EndEditParams comes between the two calls: the second must itself close the first owner's
  // panel and clear that block's map, which the single WM_DESTROY below confirms.
  cd.BeginEditParams(nullptr, other, 0, nullptr);
  EXPECT_EQ(cd.NumParamMaps(), 1);
  EXPECT_EQ(owner->Block()->PanelMap(0), nullptr);
  EXPECT_NE(other->Block()->PanelMap(0), nullptr);
  EXPECT_EQ(proc.Count(WM_DESTROY), 1);
  cd.EndEditParams(nullptr, other, 0, nullptr);
  other->DestroySelf();
}

TEST_F(ClassDescTest, MissingLibraryOrDialogIsReportedAndOpensNoPanel) {
  struct Case {
    const char* label;
    bool library, dialog;
    const char* mention;
  };
  // The first case passes a null handle, so its dialog flag has no effect. The second has a
  // library whose dialog 101 is absent.
  const Case cases[] = {{"no library", false, true, "resource library is missing"},
                        {"no dialog", true, false, "no dialog 101"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    hostsim::ClearHostMessages();
    proc.calls.clear();
    ResourceLibrary noDialog({}, c.dialog);
    cd.resources = c.library ? noDialog.handle() : nullptr;
    cd.BeginEditParams(nullptr, owner, 0, nullptr);
    EXPECT_EQ(cd.NumParamMaps(), 0);
    EXPECT_EQ(owner->Block()->PanelMap(0), nullptr);
    EXPECT_TRUE(proc.calls.empty());
    // The message has to name the class as well as the cause, so that a user with several plugins
    // can tell which one failed.
    EXPECT_TRUE(AnyMessageContains({"TestBehavior", c.mention}));
  }
}

TEST_F(ClassDescTest, ControlMissingFromTheDialogIsReportedAndTheRestBound) {
  // The listed controls are the ones left out: the check box of parameter 14 and the spinner of
  // parameter 9. Each costs one message, which gives the exact count of two below.
  ResourceLibrary partial({kForceCheck, kScaleSpin});
  cd.resources = partial.handle();
  cd.BeginEditParams(nullptr, owner, 0, nullptr);
  hostsim::HeadlessPanel* panel = hostsim::HeadlessPanel::Current();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(AnyMessageContains({"parameter 14", "control 1030"}));
  EXPECT_TRUE(AnyMessageContains({"parameter 9", "control 1027"}));
  EXPECT_EQ(hostsim::HostMessages().size(), 2u);
  EXPECT_FALSE(panel->SetCheck(kForceCheck, false));
  EXPECT_TRUE(panel->SetCheck(kTargetCheck, false));
  // The spinner's edit box is still there.
  EXPECT_TRUE(panel->SetSpinner(kScaleEdit, 2.0f));
  // Parameter 9 can still be edited through its edit box, and the value reaches the block although
  // the spinner half is missing.
  EXPECT_EQ(owner->Block()->ReadFloat(9), 2.0f);
  cd.EndEditParams(nullptr, owner, 0, nullptr);
}

TEST_F(ClassDescTest, InvalidateUIRedrawsTheOpenPanelOfThatDescription) {
  cd.BeginEditParams(nullptr, owner, 0, nullptr);
  hostsim::HeadlessPanel* panel = hostsim::HeadlessPanel::Current();
  owner->Block()->WriteValue(12, 0, 7.5f);
  EXPECT_EQ(panel->ControlText(kTargetScaleEdit), "5");  // not redrawn yet
  // Registered with the same descriptor but without an open panel, this shows that the redraw is
  // matched by description, not merely by descriptor.
  ParamBlockDesc2 unrelated(5, "{Other", 0, &cd, 0, 0, "v", TYPE_INT, 0, 0, p_end, p_end);
  cd.InvalidateUI(&unrelated);
  EXPECT_EQ(panel->invalidations, 0);
  cd.InvalidateUI(desc.get());
  EXPECT_EQ(panel->invalidations, 1);
  EXPECT_EQ(panel->ControlText(kTargetScaleEdit), "7.5");
  EXPECT_EQ(panel->ControlText(kTargetScaleSpin), "7.5");
  cd.EndEditParams(nullptr, owner, 0, nullptr);
  cd.InvalidateUI(desc.get());  // nothing open: nothing to do
}

TEST_F(ClassDescTest, DescriptionDestroyedWhileItsPanelIsOpenClosesIt) {
  cd.BeginEditParams(nullptr, owner, 0, nullptr);
  ASSERT_EQ(cd.NumParamMaps(), 1);
  // Destroying the description closes its panel, takes it off the descriptor's list and detaches
  // the blocks built from it, in the middle of an edit and without EndEditParams.
  desc.reset();
  EXPECT_EQ(cd.NumParamMaps(), 0);
  EXPECT_EQ(cd.NumParamBlockDescs(), 0);
  EXPECT_EQ(owner->Block()->PanelMap(0), nullptr);
  EXPECT_EQ(owner->Block()->ReadFloat(9), 0.0f);  // the block no longer has a layout
}

TEST_F(ClassDescTest, GetRsrcStringReadsTheResourceLibrary) {
  EXPECT_STREQ(cd.GetRsrcString(151), "Test Params");
  // An unknown ID gives an empty string, not null: EXPECT_STREQ would fail on a null pointer. A
  // missing library gives the same.
  EXPECT_STREQ(cd.GetRsrcString(9999), "");
  cd.resources = nullptr;
  EXPECT_STREQ(cd.GetRsrcString(151), "");
}

}  // namespace

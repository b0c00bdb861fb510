// Headless panels driven as an animator would, custom buttons, image lists
// and icon files.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>

#include "params_support.h"

using namespace paramtest;

namespace {

class PanelTest : public ::testing::Test {
 protected:
  // Opens a real edit session on a new owner, so that tests act on the panel as a user would and
  // read the results from the owner's block. Undo steps and messages belong to the process and are
  // cleared first, because tests count them from zero.
  void SetUp() override {
    hostsim::ClearUndo();
    hostsim::ClearHostMessages();
    cd.resources = resources.handle();
    desc.reset(MakeFormationLike(&cd, &proc, &validator, &leaderHook, &followerHook));
    ASSERT_TRUE(desc->Valid());
    owner = new TestOwner;
    cd.MakeAutoParamBlocks(owner);
    block = owner->Block();
    cd.BeginEditParams(nullptr, owner, 0, nullptr);
    panel = hostsim::HeadlessPanel::Current();
    ASSERT_NE(panel, nullptr);
    // Drops whatever opening the panel sent to the proc, so the calls a test counts are its own.
    proc.calls.clear();
  }
  void TearDown() override {
    // The session ends before its owner is destroyed. Some tests have already ended it themselves,
    // so a second end for the same owner has to be harmless.
    cd.EndEditParams(nullptr, owner, 0, nullptr);
    owner->DestroySelf();
    hostsim::ClearUndo();
  }

  ResourceLibrary resources;
  TestClassDesc cd;
  RecordingProc proc;
  AgentValidator validator;
  RecordingHook leaderHook, followerHook;
  // Built with pointers to the class descriptor, the proc, the validator and the hooks. Being
  // declared after them it is destroyed before them, so it does not outlive what it points to.
  std::unique_ptr<ParamBlockDesc2> desc;
  // Not deleted by the fixture; TearDown has it destroy itself, and its block goes out of use with
  // it.
  TestOwner* owner = nullptr;
  ParameterBlock* block = nullptr;
  // Usable only between BeginEditParams and EndEditParams.
  hostsim::HeadlessPanel* panel = nullptr;
  Nodes nodes;
};

TEST_F(PanelTest, PressSendsACommandWithThePanelsTime) {
  panel->SetTime(320);
  ASSERT_TRUE(panel->Press(kRecordButton));
  ASSERT_TRUE(panel->Press(kSelectButton));
  ASSERT_EQ(proc.calls.size(), 2u);
  EXPECT_EQ(proc.calls[0].msg, WM_COMMAND);
  // The control's id travels in the low word of wParam, as in a Win32 WM_COMMAND, while the time
  // comes from the last SetTime.
  EXPECT_EQ(LOWORD(proc.calls[0].wParam), kRecordButton);
  EXPECT_EQ(proc.calls[0].t, 320);
  EXPECT_EQ(proc.calls[0].map, panel);
  EXPECT_EQ(LOWORD(proc.calls[1].wParam), kSelectButton);
  // Not buttons, bound to a parameter, or absent.
  EXPECT_FALSE(panel->Press(2000));
  EXPECT_FALSE(panel->Press(kFollowerPick));
  EXPECT_FALSE(panel->Press(4242));
  // The refused presses did not reach the proc at all.
  EXPECT_EQ(proc.calls.size(), 2u);
  EXPECT_EQ(hostsim::UndoCount(), 0);  // presses that change nothing make no step
}

// A press is one undo step like every panel action; a hold that the module
// opens inside names it, and a press that changes nothing makes none.
TEST_F(PanelTest, PressIsOneUndoStepNamedByTheModulesOwnHold) {
  struct Case {
    const char* name;
    bool ownHold, change;
    const char* label;  // null: no step
  };
  const Case cases[] = {
      {"change, no hold of its own", false, true, "Press"},
      {"change in its own hold", true, true, "mine"},
      {"nothing done (a cancelled dialog)", false, false, nullptr},
      {"own hold, nothing changed", true, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hostsim::ClearUndo();
    // The handler captures the loop variable by reference, so it is valid for this round only. The
    // next round replaces it, and it is reset after the loop before c is gone.
    proc.onCommand = [&](int control) {
      if (control != kRecordButton) return;
      // The press has opened a hold already, so this one is nested. Accepting it with "mine" does
      // not create a second step; it gives the outer step its name in place of "Press".
      if (c.ownHold) theHold.Begin();
      if (c.change) {
        // Two different changes, a value and a table row, so that the single Undo below has to
        // take back both: 7 returns to 5 and the table is empty again.
        block->WriteValue(9, 0, 7.0f);
        Point3 row(1, 2, 3);
        block->AppendEntries(4, 1, &row, 0);
      }
      if (c.ownHold) theHold.Accept("mine");
    };
    ASSERT_TRUE(panel->Press(kRecordButton));
    EXPECT_FALSE(theHold.Holding());
    if (!c.label) {
      EXPECT_EQ(hostsim::UndoCount(), 0);
      continue;
    }
    ASSERT_EQ(hostsim::UndoCount(), 1);
    EXPECT_EQ(hostsim::UndoLabel(), c.label);
    ASSERT_TRUE(hostsim::Undo());
    EXPECT_EQ(block->ReadFloat(9), 5.0f);
    EXPECT_EQ(block->TableCount(4), 0);
    ASSERT_TRUE(hostsim::Redo());
    EXPECT_EQ(block->ReadFloat(9), 7.0f);
    EXPECT_EQ(block->TableCount(4), 1);
    // Puts the block back to 5 and no rows, so that each case starts from the same state.
    ASSERT_TRUE(hostsim::Undo());
  }
  proc.onCommand = nullptr;

  // Inside a hold that is already open the press joins it.
  hostsim::ClearUndo();
  proc.onCommand = [&](int) { block->WriteValue(9, 0, 8.0f); };
  // Both the press and the spinner move land in this hold, so one step named "outer" results, and
  // neither "Press" nor "Spinner" appears.
  theHold.Begin();
  panel->Press(kRecordButton);
  panel->SetSpinner(kScaleEdit, 9.0f);
  theHold.Accept("outer");
  proc.onCommand = nullptr;
  ASSERT_EQ(hostsim::UndoCount(), 1);
  EXPECT_EQ(hostsim::UndoLabel(), "outer");
}

TEST_F(PanelTest, PickAsksTheValidatorBeforeStoring) {
  hostsim::HostNode* plain = nodes.Plain("Box");
  hostsim::HostNode* agent = nodes.Agent("Walker");

  // A refusal comes after one question to the validator and leaves no trace: no stored node, no
  // hook call, no undo step.
  EXPECT_FALSE(panel->Pick(kFollowerPick, plain));
  EXPECT_EQ(validator.asked, 1);
  EXPECT_EQ(block->ReadNode(3), nullptr);
  EXPECT_TRUE(followerHook.calls.empty());
  EXPECT_EQ(hostsim::UndoCount(), 0);

  panel->SetTime(160);
  ASSERT_TRUE(panel->Pick(kFollowerPick, agent));
  EXPECT_EQ(block->ReadNode(3), agent);
  ASSERT_EQ(followerHook.calls.size(), 1u);
  EXPECT_EQ(followerHook.calls[0].node, agent);
  EXPECT_EQ(followerHook.calls[0].owner, owner);
  EXPECT_EQ(followerHook.calls[0].id, 3);
  EXPECT_EQ(followerHook.calls[0].tabIndex, 0);
  // The hook is given the panel's time, set to 160 above, along with the owner, the parameter id
  // and the index.
  EXPECT_EQ(followerHook.calls[0].t, 160);
  EXPECT_TRUE(leaderHook.calls.empty());
  ASSERT_EQ(hostsim::UndoCount(), 1);
  EXPECT_EQ(hostsim::UndoLabel(), "Pick");
  ASSERT_TRUE(hostsim::Undo());
  EXPECT_EQ(block->ReadNode(3), nullptr);

  // The leader has no validator: any node.
  ASSERT_TRUE(panel->Pick(kLeaderPick, plain));
  EXPECT_EQ(block->ReadNode(1), plain);
  EXPECT_EQ(leaderHook.calls.size(), 1u);
  EXPECT_FALSE(panel->Pick(kScaleEdit, plain));  // not a pick button
}

TEST_F(PanelTest, PickLabelsFollowTheNoAutoLabelsFlag) {
  hostsim::HostNode* agent = nodes.Agent("Walker");
  // Texts are set by parameter id, here 1 for the leader, but read back by control id, so the two
  // calls name the same button in different ways.
  panel->SetControlText(1, "set by the module");
  ASSERT_TRUE(panel->Pick(kLeaderPick, agent));
  EXPECT_EQ(panel->ControlText(kLeaderPick), "set by the module");
  panel->Invalidate();
  EXPECT_EQ(panel->ControlText(kLeaderPick), "set by the module");

  // A pick button without the flag is labelled by the host.
  cd.EndEditParams(nullptr, owner, 0, nullptr);
  TestClassDesc pursuitCd;
  pursuitCd.resources = resources.handle();
  std::unique_ptr<ParamBlockDesc2> pursuit(MakePursuitLike(&pursuitCd));
  auto* other = new TestOwner;
  pursuitCd.MakeAutoParamBlocks(other);
  pursuitCd.BeginEditParams(nullptr, other, 0, nullptr);
  hostsim::HeadlessPanel* p = hostsim::HeadlessPanel::Current();
  ASSERT_NE(p, nullptr);
  // With no node stored the host writes "None", and after a pick it writes the node's name.
  EXPECT_EQ(p->ControlText(kFollowerPick), "None");
  ASSERT_TRUE(p->Pick(kFollowerPick, agent));
  EXPECT_EQ(other->Block()->ReadNode(2), agent);
  EXPECT_EQ(p->ControlText(kFollowerPick), "Walker");
  // Same order as in TearDown: end the session, then destroy the owner, both while the local
  // descriptors still exist.
  pursuitCd.EndEditParams(nullptr, other, 0, nullptr);
  other->DestroySelf();
}

TEST_F(PanelTest, SpinnerClampsToTheRangeAndRefusesNonNumbers) {
  struct Case {
    int control;
    float value;
    bool accepted;
    // A refused row must leave the value of the row before it, so the rows depend on their order:
    // the last three expect the 100000 that the fourth one stored.
    float stored;
    const char* shown;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Values outside the range are clamped and still count as accepted: 1e12 becomes 100000000 and
  // -5 becomes 0.001. Infinity is refused, not clamped, just like NaN. The text has short number
  // form, so 100000000 shows as "1e+08" but 100000 in full.
  const Case cases[] = {
      {kScaleEdit, 2.5f, true, 2.5f, "2.5"},
      {kScaleSpin, 1e12f, true, 100000000.0f, "1e+08"},
      {kScaleEdit, -5.0f, true, 0.001f, "0.001"},
      {kTargetScaleSpin, 1e6f, true, 100000.0f, "100000"},
      {kTargetScaleEdit, std::nanf(""), false, 100000.0f, "100000"},
      {kTargetScaleEdit, inf, false, 100000.0f, "100000"},
      {kTargetScaleEdit, -inf, false, 100000.0f, "100000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.control) + " " + std::to_string(c.value));
    EXPECT_EQ(panel->SetSpinner(c.control, c.value), c.accepted);
    // The edit field and the spin arrows of a pair share one parameter: 9 for the scale and 12 for
    // the target scale.
    const ParamID id = c.control == kScaleEdit || c.control == kScaleSpin ? 9 : 12;
    EXPECT_EQ(block->ReadFloat(id), c.stored);
    EXPECT_EQ(panel->ControlText(c.control), c.shown);
  }
  EXPECT_FALSE(panel->SetSpinner(kForceCheck, 1.0f));
  // One step for each of the four accepted rows; the three non-finite values and the attempt on a
  // check box add none.
  EXPECT_EQ(hostsim::UndoCount(), 4);
  EXPECT_EQ(hostsim::UndoLabel(), "Spinner");
}

TEST_F(PanelTest, CheckAndColourWriteTheirParameters) {
  ASSERT_TRUE(panel->SetCheck(kTargetCheck, false));
  EXPECT_EQ(block->ReadInt(11), 0);
  EXPECT_EQ(panel->ControlText(kTargetCheck), "0");
  ASSERT_TRUE(panel->SetColor(kForceSwatch, Point3(1, 0, 0)));
  Interval valid;
  Point3 c;
  block->ReadValue(13, 0, c, valid);
  EXPECT_EQ(c, Point3(1, 0, 0));
  // One component that is not a number is enough to refuse the colour. The next two calls are
  // refused because the control is of the wrong kind.
  EXPECT_FALSE(panel->SetColor(kForceSwatch, Point3(std::nanf(""), 0, 0)));
  EXPECT_FALSE(panel->SetColor(kTargetCheck, Point3(1, 1, 1)));
  EXPECT_FALSE(panel->SetCheck(kForceSwatch, true));
  // Only the two successful writes made a step.
  EXPECT_EQ(hostsim::UndoCount(), 2);
}

TEST_F(PanelTest, ActionsInsideAnOpenHoldMakeNoStepOfTheirOwn) {
  theHold.Begin();
  panel->SetCheck(kTargetCheck, false);
  panel->SetSpinner(kScaleEdit, 9.0f);
  theHold.Accept("outer");
  ASSERT_EQ(hostsim::UndoCount(), 1);
  EXPECT_EQ(hostsim::UndoLabel(), "outer");
  ASSERT_TRUE(hostsim::Undo());
  // Both actions return to their starting values with the one Undo.
  EXPECT_EQ(block->ReadInt(11), 1);
  EXPECT_EQ(block->ReadFloat(9), 5.0f);
}

TEST_F(PanelTest, InvalidateShowsValuesButKeepsTheModulesTexts) {
  panel->SetControlText(3, "two followers");
  // Writing straight to the block does not refresh the panel, so the field still shows 5 until
  // Invalidate reads the values again.
  block->WriteValue(9, 0, 3.0f);
  EXPECT_EQ(panel->ControlText(kScaleEdit), "5");
  panel->Invalidate();
  EXPECT_EQ(panel->ControlText(kScaleEdit), "3");
  EXPECT_EQ(panel->ControlText(kFollowerPick), "two followers");
  EXPECT_EQ(panel->ControlText(kRecordButton), "Record");  // the template's text
  EXPECT_TRUE(panel->HasControl(kRecordButton));
  EXPECT_FALSE(panel->HasControl(4242));
  panel->SetControlText(77, "no such parameter");  // ignored
}

TEST_F(PanelTest, DialogItemsAndCustomButtons) {
  HWND window = panel->GetHWnd();
  HWND item = GetDlgItem(window, kSelectButton);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(GetDlgItem(window, 4242), nullptr);
  EXPECT_EQ(GetDlgItem(item, kSelectButton), nullptr);  // a control holds no controls
  // The address of a local variable is non-null but is not a window of the host, so the lookup has
  // to compare handles and not read through them.
  EXPECT_EQ(GetDlgItem(reinterpret_cast<HWND>(&window), kSelectButton), nullptr);
  EXPECT_EQ(GetICustButton(nullptr), nullptr);
  EXPECT_EQ(GetICustButton(window), nullptr);

  ICustButton* button = GetICustButton(item);
  ASSERT_NE(button, nullptr);
  HIMAGELIST list = ImageList_Create(16, 15, ILC_COLOR16 | ILC_MASK, 2, 0);
  button->SetButtonKind(CBT_PUSH);
  button->SetButtonImages(list, 0, 0, 1, 1, 16, 15);
  button->SetButtonTip(TRUE, "Select by name");
  const hostsim::ButtonState* state = hostsim::ButtonOf(kSelectButton);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->kind, CBT_PUSH);
  EXPECT_EQ(state->images, list);
  // The four image indexes were passed as 0, 0, 1, 1, so entry 2 is the first that can show they
  // were stored in order.
  EXPECT_EQ(state->imageIndexes[2], 1);
  EXPECT_EQ(state->width, 16);
  EXPECT_EQ(state->height, 15);
  EXPECT_TRUE(state->tipOn);
  EXPECT_EQ(state->tip, "Select by name");
  EXPECT_FALSE(state->released);
  ReleaseICustButton(button);
  // The recorded state can still be looked up by control id after the release, now marked as
  // released.
  EXPECT_TRUE(hostsim::ButtonOf(kSelectButton)->released);
  ReleaseICustButton(nullptr);

  // Once the panel is closed its windows are gone.
  cd.EndEditParams(nullptr, owner, 0, nullptr);
  // The handles kept from the open panel are now just stale values, and both lookups must answer
  // null for them.
  EXPECT_EQ(GetDlgItem(window, kSelectButton), nullptr);
  EXPECT_EQ(GetICustButton(item), nullptr);
}

// ---------------------------------------------------------------- image lists, icons

TEST(ImageLists, CreateLoadAndRemove) {
  HIMAGELIST list = ImageList_Create(16, 15, ILC_COLOR16 | ILC_MASK, 2, 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(hostsim::ImageCount(list), 0);
  ASSERT_TRUE(LoadTARVFileIcon("vorn_pick", list, 0, 0));  // the shipped icon
  // An icon file holds two images side by side, so each load adds two, and a second load appends
  // instead of replacing.
  EXPECT_EQ(hostsim::ImageCount(list), 2);
  ASSERT_TRUE(LoadTARVFileIcon("vorn_pick", list, 0, 0));
  EXPECT_EQ(hostsim::ImageCount(list), 4);
  EXPECT_TRUE(ImageList_Remove(list, 0));
  EXPECT_EQ(hostsim::ImageCount(list), 3);
  // With three images the valid indexes are 0 to 2, so 3 is just past the end. Among negative
  // indexes only -1 has a meaning, which is to remove all images.
  EXPECT_FALSE(ImageList_Remove(list, 3));
  EXPECT_FALSE(ImageList_Remove(list, -2));
  EXPECT_TRUE(ImageList_Remove(list, -1));
  EXPECT_EQ(hostsim::ImageCount(list), 0);
  EXPECT_FALSE(ImageList_Remove(nullptr, -1));
  EXPECT_EQ(ImageList_Create(0, 15, 0, 1, 0), nullptr);

  HIMAGELIST other = ImageList_Create(32, 32, ILC_COLOR16, 2, 0);
  EXPECT_FALSE(LoadTARVFileIcon("vorn_pick", other, 0, 0));  // images of another size
  EXPECT_EQ(hostsim::ImageCount(other), 0);
}

// Points the icon search to a temporary folder, so each test decides which files exist. TearDown
// resets the folder setting before deleting the directory, since the setting is shared by the
// process.
class IconFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("params_icons_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
              "_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(folder);
    hostsim::SetIconFolder(folder.string());
    list = ImageList_Create(16, 15, ILC_COLOR16 | ILC_MASK, 2, 0);
  }
  void TearDown() override {
    hostsim::SetIconFolder("");
    std::filesystem::remove_all(folder);
  }
  void Write(const std::string& name, const std::string& text) {
    // Writes the name with ".ppm" added; the tests then load by the bare name.
    std::ofstream(folder / (name + ".ppm"), std::ios::binary) << text;
  }
  // Builds a plain-text PPM, with a comment line in the header that a reader has to skip. The
  // number of pixels is separate from width and height so that a file can hold fewer or more than
  // it declares, and pixel gives the three samples to repeat.
  static std::string Ppm(int w, int h, int maxval, int pixels, const char* pixel = "1 2 3") {
    std::string s = "P3\n# comment\n" + std::to_string(w) + " " + std::to_string(h) + "\n" +
                    std::to_string(maxval) + "\n";
    for (int i = 0; i < pixels; ++i) s += std::string(pixel) + (i % 16 == 15 ? "\n" : " ");
    return s;
  }
  std::filesystem::path folder;
  HIMAGELIST list = nullptr;
};

TEST_F(IconFiles, WellFormedFileLoadsTwoImages) {
  EXPECT_EQ(hostsim::IconFolder(), folder.string());
  // 32 by 15 is exactly two images of the list's 16 by 15, which makes 480 pixels.
  Write("good", Ppm(32, 15, 255, 32 * 15));
  ASSERT_TRUE(LoadTARVFileIcon("good", list, 0, 0));
  EXPECT_EQ(hostsim::ImageCount(list), 2);
}

TEST_F(IconFiles, MissingOrMalformedFileLeavesTheListAsItWas) {
  Write("good", Ppm(32, 15, 255, 32 * 15));
  // Two images are loaded first, so a failing load that clears or partly fills the list would show
  // in the count.
  ASSERT_TRUE(LoadTARVFileIcon("good", list, 0, 0));
  struct Case {
    const char* label;
    std::string text;
  };
  // Each row departs from the good file in one respect. "truncated" has 479 pixels and "extra
  // values" 481 instead of 480; with maxval 2 the sample 3 of "1 2 3" is too large; and the maxval
  // zero row uses zero samples, so that no sample exceeds the maximum.
  const Case cases[] = {
      {"wrong magic", "P6" + Ppm(32, 15, 255, 32 * 15).substr(2)},
      {"one image wide", Ppm(16, 15, 255, 16 * 15)},
      {"too tall", Ppm(32, 16, 255, 32 * 16)},
      {"truncated", Ppm(32, 15, 255, 32 * 15 - 1)},
      {"extra values", Ppm(32, 15, 255, 32 * 15 + 1)},
      {"sample above maxval", Ppm(32, 15, 2, 32 * 15)},
      {"maxval zero", Ppm(32, 15, 0, 32 * 15, "0 0 0")},
      {"not a number", Ppm(32, 15, 255, 32 * 15, "1 x 3")},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Write("bad", c.text);
    EXPECT_FALSE(LoadTARVFileIcon("bad", list, 0, 0));
    EXPECT_EQ(hostsim::ImageCount(list), 2);
  }
  hostsim::ClearHostMessages();
  EXPECT_FALSE(LoadTARVFileIcon("absent", list, 0, 0));
  EXPECT_FALSE(LoadTARVFileIcon("../good", list, 0, 0));
  EXPECT_FALSE(LoadTARVFileIcon(nullptr, list, 0, 0));
  EXPECT_FALSE(LoadTARVFileIcon("good", nullptr, 0, 0));
  EXPECT_EQ(hostsim::ImageCount(list), 2);
  EXPECT_TRUE(hostsim::HostMessages().empty());  // nothing is reported
}

TEST(CustomControls, InitIsRecorded) {
  const int before = hostsim::CustomControlsInitCount();
  // An arbitrary non-null value, used to check that the same handle comes back. The count is
  // compared with its earlier value because other code in the process may have called the function
  // before.
  auto* h = reinterpret_cast<HINSTANCE>(0x1234);
  EXPECT_TRUE(InitCustomControls(h));
  EXPECT_EQ(hostsim::CustomControlsInitCount(), before + 1);
  EXPECT_EQ(hostsim::CustomControlsInstance(), h);
}

}  // namespace

// The formation block as the host builds it from the module's description:
// the layout that scenes are saved in, the defaults of a new behavior, and
// the behavior's answer to change messages.
#include <cstring>

#include "formation_fixture.h"

namespace formation_test {
namespace {

using ParametersTest = FormationTest;

// Reads the behavior's parameter block back through the host's interfaces and compares it with
// values written out here. One table of expected rows drives the layout test. Two more tests look
// up single definitions by ID for their hooks, validator and ranges, and the rest use a live
// behavior, its stored values, its message answers and its duplicate. The tests share the
// fixture's behavior and block and need no order among themselves.
struct ParamRow {
  ParamID id;
  const char* internalName;
  ParamType type;
  int flags;
  int localName;
  int controlKind;  // -1: no control
  int controls[2];
  int editType;
};

// The saved form of the block: IDs, names and types in the description's order.
const ParamRow kLayout[] = {
    {0, "name", TYPE_STRING, 0, 2, -1, {0, 0}, 0},
    {1, "", TYPE_INODE, 0x2020, 163, TYPE_PICKNODEBUTTON, {1010, 0}, 0},
    {2, "formationObjects", TYPE_INODE_TAB, 0x1000, 161, -1, {0, 0}, 0},
    {3, "", TYPE_INODE, 0x2020, 163, TYPE_PICKNODEBUTTON, {1004, 0}, 0},
    {9, "displayScale", TYPE_FLOAT, 0x21, 201, TYPE_SPINNER, {1026, 1027}, EDITTYPE_FLOAT},
    {4, "formationMatrices", TYPE_POINT3_TAB, 0x1000, 161, -1, {0, 0}, 0},
    {5, "formationMatrices", TYPE_POINT3_TAB, 0x1000, 161, -1, {0, 0}, 0},
    {6, "formationMatrices", TYPE_POINT3_TAB, 0x1000, 161, -1, {0, 0}, 0},
    {7, "formationMatrices", TYPE_POINT3_TAB, 0x1000, 161, -1, {0, 0}, 0},
    {8, "displayFormation", TYPE_BOOL, 0x20, 200, TYPE_SINGLECHECKBOX, {1037, 0}, 0},
    {10, "targetColor", TYPE_RGBA, 0x20, 169, TYPE_COLORSWATCH, {1036, 0}, 0},
    {11, "displayTarget", TYPE_BOOL, 0x20, 170, TYPE_SINGLECHECKBOX, {1035, 0}, 0},
    {12, "targetScale", TYPE_FLOAT, 0x20, 171, TYPE_SPINNER, {1104, 1105}, EDITTYPE_UNIVERSE},
    {13, "forceColor", TYPE_RGBA, 0x20, 4, TYPE_COLORSWATCH, {1031, 0}, 0},
    {14, "displayForce", TYPE_BOOL, 0x20, 5, TYPE_SINGLECHECKBOX, {1030, 0}, 0},
};

// Walks the description by position, not by ID, so order counts as much as content: ID 9 must come
// fifth, between 3 and 4.
TEST_F(ParametersTest, DescriptionLayout) {
  ParamBlockDesc2* desc = block->BlockDesc();
  ASSERT_NE(desc, nullptr);
  ASSERT_TRUE(desc->Valid());
  EXPECT_EQ(desc->ID(), 0);
  EXPECT_STREQ(desc->InternalName(), "{FormationBehaviorParams");
  EXPECT_EQ(desc->Flags(), 6);
  EXPECT_EQ(desc->ClassDescriptor(), plugin.desc());
  EXPECT_EQ(desc->RefNumber(), 0);
  EXPECT_EQ(desc->DialogTemplate(), 101);
  EXPECT_EQ(desc->TitleString(), 151);
  EXPECT_NE(desc->DialogProc(), nullptr);
  // Fatal on a mismatch, because the loop below runs to the description's count and a longer
  // description would index past the end of kLayout.
  ASSERT_EQ(desc->Count(), static_cast<int>(std::size(kLayout)));
  for (int i = 0; i < desc->Count(); ++i) {
    const ParamRow& want = kLayout[i];
    const ParamDef* d = desc->ParamAt(i);
    // Adds the ID to each failure in this pass; the index alone would mislead, as position 4 holds
    // ID 9.
    SCOPED_TRACE("parameter " + std::to_string(want.id));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->id, want.id);
    EXPECT_STREQ(d->internalName, want.internalName);
    EXPECT_EQ(d->type, want.type);
    EXPECT_EQ(d->tableSize, 0);
    EXPECT_EQ(d->flags, want.flags);
    EXPECT_EQ(d->localName, want.localName);
    EXPECT_EQ(d->hasControl, want.controlKind >= 0);
    // A row without a control has only placeholder zeros in its remaining columns, so they are not
    // compared.
    if (want.controlKind < 0) continue;
    EXPECT_EQ(d->controlKind, want.controlKind);
    EXPECT_EQ(d->controlIds[0], want.controls[0]);
    EXPECT_EQ(d->controlIds[1], want.controls[1]);
    // Only spinners have an edit type and a step to compare; for other controls the editType
    // column is a filler 0.
    if (want.controlKind == TYPE_SPINNER) {
      EXPECT_EQ(d->editType, want.editType);
      EXPECT_EQ(d->spinnerStep, 0.1f);
    }
  }
}

// The two pick buttons share control type, flags, label and prompt in the layout, so hooks and
// validator are what tell them apart.
TEST_F(ParametersTest, PickButtonsHooksValidatorAndPrompts) {
  ParamBlockDesc2* desc = block->BlockDesc();
  ASSERT_NE(desc, nullptr);
  const ParamDef* leader = desc->ParamByID(kLeader);
  const ParamDef* pick = desc->ParamByID(kFollowerPick);
  ASSERT_NE(leader, nullptr);
  ASSERT_NE(pick, nullptr);
  EXPECT_EQ(leader->validator, nullptr);  // any node may lead
  EXPECT_NE(leader->setHook, nullptr);
  EXPECT_EQ(leader->prompt, 167);
  EXPECT_NE(pick->validator, nullptr);
  EXPECT_NE(pick->setHook, nullptr);
  // Two non-null hooks could still be one function; this requires a separate one for each button.
  EXPECT_NE(pick->setHook, leader->setHook);
  EXPECT_EQ(pick->prompt, 167);
}

TEST_F(ParametersTest, RangesOfTheTwoSizes) {
  ParamBlockDesc2* desc = block->BlockDesc();
  ASSERT_NE(desc, nullptr);
  const ParamDef* display = desc->ParamByID(kDisplayScale);
  const ParamDef* target = desc->ParamByID(kTargetScale);
  // The null test comes first and short-circuits, and the assertion is fatal, so the range reads
  // below never go through a null definition.
  ASSERT_TRUE(display && display->hasRange);
  EXPECT_EQ(display->rangeLow, 0.001f);
  // The upper limits differ by a factor of 1000: 100000000 here, 100000 for the target size.
  EXPECT_EQ(display->rangeHigh, 100000000.0f);
  ASSERT_TRUE(target && target->hasRange);
  EXPECT_EQ(target->rangeLow, 0.001f);
  EXPECT_EQ(target->rangeHigh, 100000.0f);
}

TEST_F(ParametersTest, NewBehaviorDefaults) {
  EXPECT_EQ(std::string(behavior->GetName()), String(198));
  EXPECT_EQ(block->ReadNode(kLeader, 0, 0), nullptr);
  EXPECT_EQ(block->ReadNode(kFollowerPick, 0, 0), nullptr);
  // The follower list and the four row tables, IDs 4 to 7, start empty together, so no offset
  // exists without a follower.
  for (ParamID id : {kFollowers, kRow0, ParamID(5), ParamID(6), ParamID(7)}) {
    EXPECT_EQ(block->TableCount(id), 0) << id;
  }
  for (ParamID id : {kDisplayFormation, kDisplayTarget, kDisplayForce}) {
    EXPECT_EQ(block->ReadInt(id, 0, 0), 1) << id;
  }
  EXPECT_EQ(block->ReadFloat(kDisplayScale, 0, 0), 5.0f);
  EXPECT_EQ(block->ReadFloat(kTargetScale, 0, 0), 5.0f);
  Point3 colour;
  Interval valid;
  // Fatal, since a failed read would leave nothing meaningful in colour to compare; for the second
  // read it could be the first one's value. The steering draw tests expect these same two default
  // colours.
  ASSERT_TRUE(block->ReadValue(kTargetColor, 0, colour, valid, 0));
  EXPECT_EQ(colour, P(0, 0, 0.5f));
  ASSERT_TRUE(block->ReadValue(kForceColor, 0, colour, valid, 0));
  EXPECT_EQ(colour, P(0, 1, 1));
}

TEST_F(ParametersTest, EveryMessageIsAnsweredWithSuccess) {
  PartID part = PART_ALL;
  // The plain number beside the two named messages checks that success does not depend on which
  // message arrives. The follower table is still empty, so the deletion message has no entry to
  // remove.
  for (RefMessage m : {REFMSG_CHANGE, REFMSG_NODETAB_ENTRY_DELETED, 12345}) {
    EXPECT_EQ(behavior->RefChanged(FOREVER, block, part, m), REF_SUCCEED) << m;
  }
}

// Shows both halves of a duplicate: the contents are carried over, yet the tables are separate.
TEST_F(ParametersTest, DuplicateCarriesTheFollowersAndOffsetsInItsOwnBlock) {
  hostsim::HostNode* a = Agent("A");
  SetFollowers({a});
  SetOffsets({TransMatrix(P(1, 2, 3))});
  RemapDir remap;
  auto* copy = static_cast<BaseBehavior*>(behavior->Duplicate(remap));
  ASSERT_NE(copy, nullptr);
  ParameterBlock* copied = copy->ParamBlockAt(0);
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, block);
  // The copy refers to the same scene node A; the node itself is not duplicated.
  EXPECT_EQ(copied->ReadNode(kFollowers, 0, 0), a);
  // kRow0 + 3 is the last of the four row tables, the one that holds the translation, here (1, 2,
  // 3).
  EXPECT_EQ(copied->TableCount(kRow0 + 3), 1);
  // Emptying the copy's list must leave the original's single entry in place; a shared table would
  // read 0 on the next line.
  copied->ClearTable(kFollowers);
  EXPECT_EQ(block->TableCount(kFollowers), 1);
  copy->DestroySelf();
}

}  // namespace
}  // namespace formation_test

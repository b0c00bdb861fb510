// Parameter descriptions parsed from tagged lists, and the blocks made from
// them: typed reads and writes, keys, ranges, tables, node references,
// messages 80 and 562, undo, clones and the saved form.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "hostsim/core/refs_host.h"
#include "params_support.h"

using namespace paramtest;

namespace {

// ---------------------------------------------------------------- parsing

struct ParamCase {
  ParamID id;
  const char* name;
  ParamType type;
  int flags;
  int localName;
  int controlKind;  // -1: none
  // The second ID is filled only in the spinner rows, which name an edit box and then its spinner.
  // Rows with one control, or with none, keep 0.
  int control0, control1;
};

// The rows follow the order of the list, not of the IDs. ID 9 stands at index 4, so IDs 4 to 8 sit
// one place later, at indices 5 to 9, and index and ID agree again from 10 on. This tells a lookup
// by ID from a lookup by position.
TEST(ParamBlockDesc, ParsesTheFormationShapedList) {
  TestClassDesc cd;
  AgentValidator validator;
  RecordingHook leaderHook, followerHook;
  RecordingProc proc;
  std::unique_ptr<ParamBlockDesc2> desc(
      MakeFormationLike(&cd, &proc, &validator, &leaderHook, &followerHook));
  ASSERT_TRUE(desc->Valid());
  EXPECT_EQ(desc->ID(), 0);
  EXPECT_STREQ(desc->InternalName(), "{TestFormationParams");
  EXPECT_EQ(desc->Flags(), 6);
  EXPECT_EQ(desc->ClassDescriptor(), &cd);
  EXPECT_EQ(desc->RefNumber(), 0);
  EXPECT_EQ(desc->DialogTemplate(), 101);
  EXPECT_EQ(desc->TitleString(), 151);
  EXPECT_EQ(desc->DialogProc(), &proc);

  const ParamCase cases[] = {
      {0, "name", TYPE_STRING, 0, 2, -1, 0, 0},
      {1, "", TYPE_INODE, 0x2020, 163, TYPE_PICKNODEBUTTON, kLeaderPick, 0},
      {2, "formationObjects", TYPE_INODE_TAB, 0x1000, 161, -1, 0, 0},
      {3, "", TYPE_INODE, 0x2020, 163, TYPE_PICKNODEBUTTON, kFollowerPick, 0},
      {9, "displayScale", TYPE_FLOAT, 0x21, 201, TYPE_SPINNER, kScaleEdit, kScaleSpin},
      {4, "formationMatrices", TYPE_POINT3_TAB, 0x1000, 161, -1, 0, 0},
      {5, "formationMatrices", TYPE_POINT3_TAB, 0x1000, 161, -1, 0, 0},
      {6, "formationMatrices", TYPE_POINT3_TAB, 0x1000, 161, -1, 0, 0},
      {7, "formationMatrices", TYPE_POINT3_TAB, 0x1000, 161, -1, 0, 0},
      {8, "displayFormation", TYPE_BOOL, 0x20, 200, TYPE_SINGLECHECKBOX, kFormationCheck, 0},
      {10, "targetColor", TYPE_RGBA, 0x20, 169, TYPE_COLORSWATCH, kTargetSwatch, 0},
      {11, "displayTarget", TYPE_BOOL, 0x20, 170, TYPE_SINGLECHECKBOX, kTargetCheck, 0},
      {12, "targetScale", TYPE_FLOAT, 0x20, 171, TYPE_SPINNER, kTargetScaleEdit, kTargetScaleSpin},
      {13, "forceColor", TYPE_RGBA, 0x20, 4, TYPE_COLORSWATCH, kForceSwatch, 0},
      {14, "displayForce", TYPE_BOOL, 0x20, 5, TYPE_SINGLECHECKBOX, kForceCheck, 0},
  };
  // A fatal check, because the loop below indexes exactly 15 rows and asks the description for the
  // same positions.
  ASSERT_EQ(desc->Count(), 15);
  for (int i = 0; i < 15; ++i) {
    const ParamCase& c = cases[i];
    SCOPED_TRACE("parameter " + std::to_string(c.id));
    const ParamDef* d = desc->ParamAt(i);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->id, c.id);
    EXPECT_EQ(desc->IndexOf(c.id), i);
    EXPECT_EQ(desc->ParamByID(c.id), d);
    EXPECT_STREQ(d->internalName, c.name);
    EXPECT_EQ(d->type, c.type);
    EXPECT_EQ(d->tableSize, 0);
    EXPECT_EQ(d->flags, c.flags);
    EXPECT_EQ(d->localName, c.localName);
    EXPECT_EQ(d->hasControl, c.controlKind >= 0);
    if (c.controlKind >= 0) {
      EXPECT_EQ(d->controlKind, c.controlKind);
      EXPECT_EQ(d->controlIds[0], c.control0);
      EXPECT_EQ(d->controlIds[1], c.control1);
    }
  }

  const ParamDef* scale = desc->ParamByID(9);
  EXPECT_TRUE(scale->hasDefault);
  EXPECT_EQ(scale->defFloat, 5.0f);
  EXPECT_TRUE(scale->hasRange);
  EXPECT_EQ(scale->rangeLow, 0.001f);
  EXPECT_EQ(scale->rangeHigh, 100000000.0f);
  EXPECT_EQ(scale->editType, EDITTYPE_FLOAT);
  EXPECT_EQ(scale->spinnerStep, 0.1f);  // travelled as a double
  const ParamDef* targetScale = desc->ParamByID(12);
  EXPECT_EQ(targetScale->rangeHigh, 100000.0f);
  EXPECT_EQ(targetScale->editType, EDITTYPE_UNIVERSE);
  EXPECT_EQ(targetScale->spinnerStep, 0.1f);
  EXPECT_EQ(desc->ParamByID(10)->defPoint, Point3(0.0f, 0.0f, 0.5f));
  EXPECT_EQ(desc->ParamByID(13)->defPoint, Point3(0.0f, 1.0f, 1.0f));
  EXPECT_EQ(desc->ParamByID(8)->defInt, 1);
  EXPECT_EQ(desc->ParamByID(1)->setHook, &leaderHook);
  EXPECT_EQ(desc->ParamByID(1)->validator, nullptr);
  EXPECT_EQ(desc->ParamByID(3)->validator, &validator);
  EXPECT_EQ(desc->ParamByID(3)->setHook, &followerHook);
  EXPECT_EQ(desc->ParamByID(3)->prompt, 167);
  // The IDs run from 0 to 14, so 15 is the first one past them. An ID that was never described
  // gives -1 rather than a nearby index.
  EXPECT_EQ(desc->IndexOf(15), -1);
  EXPECT_EQ(desc->IndexOf(-1), -1);

  ASSERT_EQ(cd.NumParamBlockDescs(), 1);
  EXPECT_EQ(cd.GetParamBlockDesc(0), desc.get());
  EXPECT_EQ(cd.GetParamBlockDescByID(0), desc.get());
  // Destroyed by hand while cd is still alive, so that the descriptor can be asked whether the
  // entry has left its list.
  desc.reset();
  EXPECT_EQ(cd.NumParamBlockDescs(), 0);  // the destructor unregisters
}

// No parameter has ID 1, so the seven parameters end with ID 7 at index 6. Code that took an ID
// for an index would go wrong here.
TEST(ParamBlockDesc, ParsesThePursuitShapedListWithAGapInItsIDs) {
  TestClassDesc cd;
  std::unique_ptr<ParamBlockDesc2> desc(MakePursuitLike(&cd));
  ASSERT_TRUE(desc->Valid());
  EXPECT_EQ(desc->Count(), 7);
  EXPECT_EQ(desc->DialogProc(), nullptr);
  EXPECT_EQ(desc->IndexOf(1), -1);
  EXPECT_EQ(desc->ParamByID(1), nullptr);
  EXPECT_EQ(desc->IndexOf(7), 6);
  EXPECT_EQ(desc->ParamByID(5)->defFloat, 5.0f);
  EXPECT_EQ(desc->ParamByID(3)->defPoint, Point3(0.0f, 0.0f, 0.5f));
}

TEST(ParamBlockDesc, HeaderWithoutAutoFlagsHasNoReferenceOrDialog) {
  TestClassDesc cd;
  // The fifth argument holds the block flags. With 0 there, the variable part starts at once with
  // the first parameter: ID 0, name, type, flags and local name, then its tags. The first p_end
  // closes that parameter and the second closes the list.
  ParamBlockDesc2 desc(3, "plain", 0, &cd, 0, 0, "n", TYPE_INT, 0, 0, p_default, 7, p_range, 0, 5,
                       p_end, p_end);
  ASSERT_TRUE(desc.Valid());
  EXPECT_EQ(desc.DialogTemplate(), 0);
  EXPECT_EQ(desc.ParamByID(0)->defInt, 7);
  EXPECT_EQ(desc.ParamByID(0)->rangeHigh, 5.0f);
}

struct BadListCase {
  const char* label;
  // Returns a new description that the caller owns. The descriptor is passed in so that each case
  // can be checked against a fresh one for a registration left behind.
  std::function<ParamBlockDesc2*(ClassDesc2*)> make;
  std::vector<std::string> mentions;  // what the message names
};

// One bad entry refuses the whole list. In the unknown type case parameter 0 is well formed and
// only parameter 4 is wrong, yet the description must end with no parameters at all.
TEST(ParamBlockDesc, RefusesAndReportsBadLists) {
  const BadListCase cases[] = {
      {"unknown tag",
       [](ClassDesc2* cd) {
         // A variable argument list carries no types, so the values after an unknown tag can't be
         // skipped reliably. The tag comes after a good p_default, which shows that the error is
         // found in the middle of a parameter.
         return new ParamBlockDesc2(0, "{Bad", 0, cd, 0, 0, "a", TYPE_FLOAT, 0, 0, p_default, 1.0,
                                    0xC0000077u, 5, p_end, p_end);
       },
       {"{Bad", "parameter 0", "0xC0000077"}},
      {"unknown type",
       [](ClassDesc2* cd) {
         // The message gives the type in hexadecimal: 99 is 0x63. The control kind in the next
         // case is given in decimal.
         return new ParamBlockDesc2(0, "{Bad", 0, cd, 0, 0, "a", TYPE_FLOAT, 0, 0, p_end, 4, "b",
                                    99, 0, 0, p_end, p_end);
       },
       {"{Bad", "parameter 4", "0x63"}},
      {"unknown control kind",
       [](ClassDesc2* cd) {
         return new ParamBlockDesc2(0, "{Bad", 0, cd, 0, 6, "a", TYPE_BOOL, 0, 0, p_ui, 3, 1000,
                                    p_end, p_end);
       },
       {"{Bad", "parameter 6", "control kind 3"}},
      {"duplicate ID",
       [](ClassDesc2* cd) {
         return new ParamBlockDesc2(0, "{Bad", 0, cd, 0, 2, "a", TYPE_INT, 0, 0, p_end, 2, "b",
                                    TYPE_INT, 0, 0, p_end, p_end);
       },
       {"{Bad", "parameter 2", "twice"}},
      {"control that cannot show the type",
       [](ClassDesc2* cd) {
         // This control kind is a known one and is used for node parameters elsewhere. What is
         // refused is its pairing with a float.
         return new ParamBlockDesc2(0, "{Bad", 0, cd, 0, 1, "a", TYPE_FLOAT, 0, 0, p_ui,
                                    TYPE_PICKNODEBUTTON, 1004, p_end, p_end);
       },
       {"{Bad", "parameter 1"}},
      {"range on a node",
       [](ClassDesc2* cd) {
         return new ParamBlockDesc2(0, "{Bad", 0, cd, 0, 1, "a", TYPE_INODE, 0, 0, p_range, 0.0,
                                    1.0, p_end, p_end);
       },
       {"{Bad", "parameter 1", "range"}},
      {"unknown block flags",
       [](ClassDesc2* cd) { return new ParamBlockDesc2(0, "{Bad", 0, cd, 0x40, p_end); },
       {"{Bad", "0x40"}},
  };
  // Messages are cleared on each pass, so the count of one below belongs to a single case: a bad
  // list is reported once, with no follow-up errors. The description is declared after its
  // descriptor and so is destroyed before it.
  for (const BadListCase& c : cases) {
    SCOPED_TRACE(c.label);
    hostsim::ClearHostMessages();
    TestClassDesc cd;
    std::unique_ptr<ParamBlockDesc2> desc(c.make(&cd));
    EXPECT_FALSE(desc->Valid());
    EXPECT_EQ(cd.NumParamBlockDescs(), 0);
    EXPECT_EQ(desc->Count(), 0);
    ASSERT_EQ(hostsim::HostMessages().size(), 1u);
    EXPECT_TRUE(AnyMessageContains(c.mentions)) << hostsim::HostMessages()[0].text;
    EXPECT_EQ(hostsim::HostParamBlock::Create(desc.get(), nullptr), nullptr);
  }
}

// The usual order turned round: the descriptor dies first. It has to clear the pointer that the
// description keeps, because the description's destructor would otherwise unregister from freed
// memory.
TEST(ParamBlockDesc, DescriptorGoingFirstLeavesTheDescriptionSafe) {
  auto cd = std::make_unique<TestClassDesc>();
  std::unique_ptr<ParamBlockDesc2> desc(MakePursuitLike(cd.get()));
  cd.reset();
  EXPECT_EQ(desc->ClassDescriptor(), nullptr);
  desc.reset();  // must not reach the deleted descriptor
}

// ---------------------------------------------------------------- blocks

class ParamBlockTest : public ::testing::Test {
 protected:
  // The description must exist before MakeAutoParamBlocks, which makes the block from what is
  // registered with cd. The owner's record is cleared last, so messages sent while the block is
  // being attached don't count in a test.
  void SetUp() override {
    hostsim::ClearUndo();
    hostsim::ClearHostMessages();
    desc.reset(MakeFormationLike(&cd, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(desc->Valid());
    owner = new TestOwner;
    cd.MakeAutoParamBlocks(owner);
    block = owner->HostBlock();
    ASSERT_NE(block, nullptr);
    owner->received.clear();
  }
  // A test that destroys the owner itself must set the pointer to null, or it would be destroyed
  // twice. The block goes with its owner here, before the fixture's members and so before the
  // description it was made from.
  void TearDown() override {
    if (owner) owner->DestroySelf();
    hostsim::ClearUndo();
  }

  // ReadNode gives null both for an empty entry and for a failed read, so the loop stays within
  // TableCount and a null in the result means an empty entry.
  std::vector<SceneNode*> Table(ParamID id) {
    std::vector<SceneNode*> out;
    for (int i = 0; i < block->TableCount(id); ++i) out.push_back(block->ReadNode(id, 0, i));
    return out;
  }
  // Reduces each row to its x, so that a table of points can be compared with a plain list such as
  // {1, 2}.
  std::vector<float> Xs(ParamID id) {
    std::vector<float> out;
    Interval valid;
    for (int i = 0; i < block->TableCount(id); ++i) {
      Point3 p;
      block->ReadValue(id, 0, p, valid, i);
      out.push_back(p.x);
    }
    return out;
  }
  // Appends one row per call, so each value sends its own change message. Tests that look at
  // messages clear the owner's record after using this.
  void AppendXs(ParamID id, std::vector<float> xs) {
    for (float x : xs) {
      Point3 p(x, 0, 0);
      block->AppendEntries(id, 1, &p, 0);
    }
  }

  // Members are destroyed in reverse order: the nodes, then the description, then the descriptor
  // it is registered with. The owner and block pointers free nothing by themselves.
  TestClassDesc cd;
  std::unique_ptr<ParamBlockDesc2> desc;
  TestOwner* owner = nullptr;
  hostsim::HostParamBlock* block = nullptr;
  Nodes nodes;
};

TEST_F(ParamBlockTest, NewBlockHoldsTheDefaultsAndBelongsToItsMaker) {
  EXPECT_EQ(block->BlockOwner(), owner);
  EXPECT_EQ(block->BlockDesc(), desc.get());
  EXPECT_EQ(block->BlockID(), 0);
  EXPECT_EQ(block->SuperClassIdentifier(), PARAMETER_BLOCK_SUPER_CLASS_ID);
  EXPECT_EQ(block->PanelMap(0), nullptr);
  EXPECT_EQ(block->ReadNode(1), nullptr);
  EXPECT_EQ(block->TableCount(2), 0);
  EXPECT_EQ(block->TableCount(4), 0);
  EXPECT_EQ(block->ReadFloat(9), 5.0f);
  EXPECT_EQ(block->ReadFloat(12), 5.0f);
  EXPECT_EQ(block->ReadInt(8), 1);
  EXPECT_EQ(block->ReadInt(11), 1);
  EXPECT_EQ(block->ReadInt(14), 1);
  Interval valid;
  Point3 c;
  EXPECT_TRUE(block->ReadValue(10, 0, c, valid));
  EXPECT_EQ(c, Point3(0.0f, 0.0f, 0.5f));
  EXPECT_TRUE(block->ReadValue(13, 0, c, valid));
  EXPECT_EQ(c, Point3(0.0f, 1.0f, 1.0f));
  const char* name = nullptr;
  EXPECT_TRUE(block->ReadValue(0, 0, name, valid));
  EXPECT_STREQ(name, "");
  // None of the values read above has keys, so none of the reads may narrow the interval.
  EXPECT_TRUE(valid == FOREVER);
}

TEST_F(ParamBlockTest, WritesAndReadsEveryType) {
  hostsim::HostNode* a = nodes.Plain("A");
  Interval valid;
  ASSERT_TRUE(block->WriteValue(9, 0, 2.5f));
  EXPECT_EQ(block->ReadFloat(9), 2.5f);
  // The last 0 is an int and so picks the integer write. A bool parameter is written and read as
  // an int.
  ASSERT_TRUE(block->WriteValue(8, 0, 0));
  EXPECT_EQ(block->ReadInt(8), 0);
  ASSERT_TRUE(block->WriteValue(10, 0, Point3(1, 0.5f, 0.25f)));
  Point3 p;
  EXPECT_TRUE(block->ReadValue(10, 0, p, valid));
  EXPECT_EQ(p, Point3(1, 0.5f, 0.25f));
  ASSERT_TRUE(block->WriteValue(1, 0, static_cast<SceneNode*>(a)));
  EXPECT_EQ(block->ReadNode(1), a);

  // The block keeps its own copy of a text.
  char text[] = "first";
  ASSERT_TRUE(block->WriteValue(0, 0, text));
  // Both words have five letters, so the buffer is overwritten in place. If the block had kept the
  // pointer, the next read would give the new word.
  std::strcpy(text, "other");
  const char* read = nullptr;
  EXPECT_TRUE(block->ReadValue(0, 0, read, valid));
  EXPECT_STREQ(read, "first");
  // Writing a text the block itself holds.
  ASSERT_TRUE(block->WriteValue(0, 0, read));
  // The pointer is fetched again because the write may have replaced the storage it pointed to.
  // The write itself has to copy the text before letting go of the old one.
  EXPECT_TRUE(block->ReadValue(0, 0, read, valid));
  EXPECT_STREQ(read, "first");
}

// Two ways of failing are checked side by side: ReadValue returns false and leaves the output
// alone, while the short forms have no result flag and return 0 or null.
TEST_F(ParamBlockTest, FailedReadsReturnFalseAndLeaveTheOutput) {
  AppendXs(4, {1, 2});
  Interval valid;
  struct Case {
    const char* label;
    ParamID id;
    int tabIndex;
  };
  // A plain value accepts index 0 only. Other indices fail rather than being ignored.
  const Case floatCases[] = {{"unknown ID", 99, 0},
                             {"int parameter", 8, 0},
                             {"index on a plain value", 9, 1},
                             {"negative index", 9, -1}};
  for (const Case& c : floatCases) {
    SCOPED_TRACE(c.label);
    float f = 42.0f;
    EXPECT_FALSE(block->ReadValue(c.id, 0, f, valid, c.tabIndex));
    EXPECT_EQ(f, 42.0f);
    EXPECT_EQ(block->ReadFloat(c.id, 0, c.tabIndex), 0.0f);
  }
  // The table holds two rows, at indices 0 and 1, so 2 is the first index past the end.
  const Case pointCases[] = {
      {"past the end", 4, 2}, {"before the start", 4, -1}, {"node table", 2, 0}, {"float", 9, 0}};
  for (const Case& c : pointCases) {
    SCOPED_TRACE(c.label);
    Point3 p(7, 7, 7);
    EXPECT_FALSE(block->ReadValue(c.id, 0, p, valid, c.tabIndex));
    EXPECT_EQ(p, Point3(7, 7, 7));
  }
  // An address that is compared but never followed. Starting from null would not show whether a
  // failed read had left the output alone or set it to null.
  auto* sentinel = reinterpret_cast<SceneNode*>(0x1);
  SceneNode* n = sentinel;
  EXPECT_FALSE(block->ReadValue(2, 0, n, valid, 0));  // empty table
  EXPECT_EQ(n, sentinel);
  EXPECT_EQ(block->ReadNode(2, 0, 0), nullptr);
  int i = 9;
  EXPECT_FALSE(block->ReadValue(10, 0, i, valid));  // colour is not an int
  EXPECT_EQ(i, 9);
  const char* s = "keep";
  EXPECT_FALSE(block->ReadValue(1, 0, s, valid));
  EXPECT_STREQ(s, "keep");
  EXPECT_TRUE(valid == FOREVER);
}

// Types aren't converted: an int is refused by a float parameter even though it would fit. A write
// doesn't grow a table either, so index 0 of an empty one is refused. A refusal sends no message
// and leaves the last changed parameter at -1, as in a new block.
TEST_F(ParamBlockTest, WritesOfTheWrongKindAreRefusedWithoutAChange) {
  EXPECT_FALSE(block->WriteValue(9, 0, 3));            // int into a float
  EXPECT_FALSE(block->WriteValue(8, 0, 1.0f));         // float into a bool
  EXPECT_FALSE(block->WriteValue(99, 0, 1.0f));        // unknown
  EXPECT_FALSE(block->WriteValue(4, 0, Point3(), 0));  // outside an empty table
  EXPECT_EQ(owner->Count(REFMSG_CHANGE), 0);
  EXPECT_EQ(block->LastChangedParam(), -1);
}

// Values outside 0.001 to 100000000 are moved to the nearer end and the write still succeeds,
// infinity included. NaN compares false with both ends, so clamping would let it through, and it
// needs a check of its own.
TEST_F(ParamBlockTest, FloatWritesAreClampedToTheRangeAndNaNRefused) {
  struct Case {
    float write, read;
  };
  const Case cases[] = {{0.0f, 0.001f},
                        {-1.0f, 0.001f},
                        {1e9f, 100000000.0f},
                        {3.0f, 3.0f},
                        {std::numeric_limits<float>::infinity(), 100000000.0f}};
  for (const Case& c : cases) {
    EXPECT_TRUE(block->WriteValue(9, 0, c.write));
    EXPECT_EQ(block->ReadFloat(9), c.read) << c.write;
  }
  EXPECT_FALSE(block->WriteValue(9, 0, std::nanf("")));
  // The value left by the last row of the table, the clamped infinity, so the refused write
  // changed nothing.
  EXPECT_EQ(block->ReadFloat(9), 100000000.0f);
}

TEST_F(ParamBlockTest, KeysInterpolateAndHoldOutside) {
  ASSERT_TRUE(block->SetFloatKeys(9, {{160, 3.0f}, {0, 1.0f}}));  // sorted on entry
  struct Case {
    TimeValue t;
    float v;
    Interval valid;
  };
  // The value rises by 2 over 160 ticks, so time 40 gives 1 + 2 * 40 / 160 = 1.5. Between keys a
  // value is valid for that instant only. At or before the first key, and at or after the last, it
  // holds without end, and the interval says so.
  const Case cases[] = {
      {-100, 1.0f, Interval(TIME_NegInfinity, 0)},
      {0, 1.0f, Interval(TIME_NegInfinity, 0)},
      {40, 1.5f, Interval(40, 40)},
      {80, 2.0f, Interval(80, 80)},
      {160, 3.0f, Interval(160, TIME_PosInfinity)},
      {1000, 3.0f, Interval(160, TIME_PosInfinity)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    Interval valid;
    float v = 0;
    EXPECT_TRUE(block->ReadValue(9, c.t, v, valid));
    EXPECT_FLOAT_EQ(v, c.v);
    EXPECT_TRUE(valid == c.valid);
  }
  // With keys, a write sets the key at its time or adds one.
  ASSERT_TRUE(block->WriteValue(9, 80, 10.0f));
  ASSERT_TRUE(block->WriteValue(9, 160, 4.0f));
  // Three keys, not four: the write at 80 added one, while the write at 160 found a key there and
  // changed its value from 3 to 4.
  std::vector<hostsim::FloatKey> keys = block->FloatKeys(9);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[1].t, 80);
  EXPECT_EQ(keys[1].v, 10.0f);
  EXPECT_EQ(keys[2].v, 4.0f);
  // Time 120 is halfway between the keys at 80 and 160, so the value is halfway between 10 and 4.
  EXPECT_FLOAT_EQ(block->ReadFloat(9, 120), 7.0f);
  // Keys are clamped, refused with NaN, and only for animatable floats.
  ASSERT_TRUE(block->SetFloatKeys(9, {{0, -5.0f}}));
  // The new list replaces the old keys, since the key at 160 would otherwise give 4 here. A single
  // key holds at all times, and its -5 was clamped to the low end of the range.
  EXPECT_EQ(block->ReadFloat(9, 500), 0.001f);
  EXPECT_FALSE(block->SetFloatKeys(9, {{0, std::nanf("")}}));
  EXPECT_FALSE(block->SetFloatKeys(12, {{0, 1.0f}}));
}

// The owner learns which parameter changed from the block, while the message is being delivered.
// The block therefore has to set it before it notifies. Each call sends one message.
TEST_F(ParamBlockTest, EveryChangeNamesItsParameterAndTellsTheOwner) {
  block->WriteValue(12, 0, 2.0f);
  ASSERT_EQ(owner->received.size(), 1u);
  EXPECT_EQ(owner->received[0].message, REFMSG_CHANGE);
  EXPECT_EQ(owner->received[0].target, block);
  EXPECT_EQ(owner->received[0].lastChanged, 12);
  Point3 p(1, 2, 3);
  block->AppendEntries(5, 1, &p);
  EXPECT_EQ(owner->received.back().lastChanged, 5);
  EXPECT_EQ(block->LastChangedParam(), 5);
  EXPECT_EQ(owner->Count(REFMSG_CHANGE), 2);
}

// The node sends the message, but the owner must see the block as its target, since the block is
// what the owner refers to.
TEST_F(ParamBlockTest, ChangeOfAReferencedNodeReachesTheOwner) {
  hostsim::HostNode* a = nodes.Plain("A");
  block->WriteValue(1, 0, static_cast<SceneNode*>(a));
  owner->received.clear();
  a->NotifyDependents(FOREVER, PART_OBJ, REFMSG_CHANGE);
  ASSERT_EQ(owner->Count(REFMSG_CHANGE), 1);
  EXPECT_EQ(owner->received[0].target, block);
}

// Node a fills three entries, two in the table and one in parameter 1, yet only two messages are
// due, one per parameter and in the order 1, 2. The table entries become null instead of being
// removed, so an owner can still match their positions with the rows of another table.
TEST_F(ParamBlockTest, DeletedNodeEmptiesItsEntriesAndSends562PerParameter) {
  hostsim::HostNode* a = nodes.Plain("A");
  hostsim::HostNode* b = nodes.Plain("B");
  SceneNode* list[] = {a, b, a};
  block->AppendEntries(2, 3, list);
  block->WriteValue(1, 0, static_cast<SceneNode*>(a));
  AppendXs(4, {1, 2, 3});
  owner->received.clear();

  hostsim::Scene::Current().DeleteNode(a);

  EXPECT_EQ(Table(2), (std::vector<SceneNode*>{nullptr, b, nullptr}));
  EXPECT_EQ(block->ReadNode(1), nullptr);
  EXPECT_EQ(block->TableCount(4), 3);  // other tables untouched
  std::vector<ParamID> told;
  // Goes through every message received, so a plain change message sent along with these would
  // fail the test too.
  for (const Received& r : owner->received) {
    EXPECT_EQ(r.message, REFMSG_NODETAB_ENTRY_DELETED);
    EXPECT_EQ(r.target, block);
    told.push_back(r.lastChanged);
  }
  EXPECT_EQ(told, (std::vector<ParamID>{1, 2}));
  EXPECT_TRUE(IsDependent(b, block));
}

// Three entries hold the node at first, two in the table and one in parameter 3. The reference has
// to outlast the first two removals and end with the third, so dropping it whenever one entry is
// emptied would be wrong.
TEST_F(ParamBlockTest, BlockRefersToANodeWhileAnyEntryHoldsIt) {
  hostsim::HostNode* a = nodes.Plain("A");
  SceneNode* twice[] = {a, a};
  block->AppendEntries(2, 2, twice);
  block->WriteValue(3, 0, static_cast<SceneNode*>(a));
  EXPECT_TRUE(IsDependent(a, block));
  block->DeleteEntries(2, 0, 1);
  // The cast is needed: a bare nullptr would fit both the text and the node form of the write.
  block->WriteValue(3, 0, static_cast<SceneNode*>(nullptr));
  EXPECT_TRUE(IsDependent(a, block));
  block->ClearTable(2);
  EXPECT_FALSE(IsDependent(a, block));
}

// The range from start to start + num is cut to the table's 0 to 5. With -2 and 3 it covers -2, -1
// and 0, so only entry 0 goes; with 3 and 10 it takes entries 3 and 4. When nothing is left after
// the cut the result is FALSE and the table stays whole.
TEST_F(ParamBlockTest, DeleteEntriesClipsItsRange) {
  struct Case {
    int start, num;
    BOOL result;
    std::vector<float> left;
  };
  const Case cases[] = {{1, 2, TRUE, {0, 3, 4}},        {-2, 3, TRUE, {1, 2, 3, 4}},
                        {3, 10, TRUE, {0, 1, 2}},       {5, 1, FALSE, {0, 1, 2, 3, 4}},
                        {1, 0, FALSE, {0, 1, 2, 3, 4}}, {-9, 100, TRUE, {}},
                        {2, -1, FALSE, {0, 1, 2, 3, 4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "," + std::to_string(c.num));
    block->ClearTable(4);
    AppendXs(4, {0, 1, 2, 3, 4});
    EXPECT_EQ(block->DeleteEntries(4, c.start, c.num), c.result);
    EXPECT_EQ(Xs(4), c.left);
  }
}

TEST_F(ParamBlockTest, TableOperations) {
  hostsim::HostNode* a = nodes.Plain("A");
  // Growing a node table fills the new entries with null.
  EXPECT_EQ(block->SetTableCount(2, 3), 3);
  EXPECT_EQ(Table(2), (std::vector<SceneNode*>{nullptr, nullptr, nullptr}));
  ASSERT_TRUE(block->WriteValue(2, 0, static_cast<SceneNode*>(a), 1));
  EXPECT_EQ(block->SetTableCount(2, 1), 1);
  EXPECT_FALSE(IsDependent(a, block));  // the entry holding it went
  // Reserving makes room but adds no entries.
  block->ReserveEntries(2, 100);
  EXPECT_EQ(block->TableCount(2), 1);
  Point3 rows[] = {{1, 0, 0}, {2, 0, 0}};
  EXPECT_EQ(block->AppendEntries(4, 2, rows, 1), 2);
  // Appending nothing still returns 2, so the result is the size of the table afterwards and not
  // the number of rows added.
  EXPECT_EQ(block->AppendEntries(4, 0, rows, 1), 2);
  EXPECT_EQ(Xs(4), (std::vector<float>{1, 2}));
  EXPECT_TRUE(block->ClearTable(4));
  EXPECT_EQ(block->TableCount(4), 0);
  // Not tables, or the wrong entry type.
  EXPECT_FALSE(block->ClearTable(9));
  // TableCount answers 0 for a plain parameter, just as it does for an empty table. The calls
  // below that resize or append signal failure with -1.
  EXPECT_EQ(block->TableCount(9), 0);
  EXPECT_EQ(block->SetTableCount(99, 1), -1);
  EXPECT_EQ(block->SetTableCount(2, -1), -1);
  EXPECT_EQ(block->AppendEntries(2, 2, rows), -1);
  SceneNode* none[] = {nullptr};
  EXPECT_EQ(block->AppendEntries(4, 1, none), -1);
  EXPECT_EQ(block->AppendEntries(4, -1, rows), -1);
}

TEST_F(ParamBlockTest, UndoAndRedoOfATableChangeAreExact) {
  hostsim::HostNode* a = nodes.Plain("A");
  hostsim::HostNode* b = nodes.Plain("B");
  SceneNode* before[] = {a, b};
  block->AppendEntries(2, 2, before);
  AppendXs(4, {1, 2});

  // The appends above ran with no hold open and left no step, so the three changes from here to
  // Accept make up the only one.
  theHold.Begin();
  block->ClearTable(2);
  SceneNode* after[] = {b};
  block->AppendEntries(2, 1, after);
  block->ClearTable(4);
  theHold.Accept("replace");
  ASSERT_EQ(hostsim::UndoCount(), 1);
  // The undo record remembers the node but must not count as a use of it by the block.
  EXPECT_FALSE(IsDependent(a, block));

  owner->received.clear();
  ASSERT_TRUE(hostsim::Undo());
  EXPECT_EQ(Table(2), (std::vector<SceneNode*>{a, b}));
  EXPECT_EQ(Xs(4), (std::vector<float>{1, 2}));
  EXPECT_TRUE(IsDependent(a, block));
  // At least one message, since the owner has to hear of the change but the number sent for a step
  // isn't fixed.
  EXPECT_GE(owner->Count(REFMSG_CHANGE), 1);

  owner->received.clear();
  ASSERT_TRUE(hostsim::Redo());
  EXPECT_EQ(Table(2), (std::vector<SceneNode*>{b}));
  EXPECT_EQ(block->TableCount(4), 0);
  EXPECT_FALSE(IsDependent(a, block));
  EXPECT_GE(owner->Count(REFMSG_CHANGE), 1);
}

TEST_F(ParamBlockTest, UndoRecordForgetsANodeDestroyedForGood) {
  hostsim::HostNode* c = nodes.Plain("C");
  theHold.Begin();
  SceneNode* one[] = {c};
  block->AppendEntries(2, 1, one);
  theHold.Accept("add");
  // The record still names this node for a redo. Undo empties the table, and redo then brings back
  // one entry holding null: the size of the table is restored exactly, but the freed pointer
  // isn't.
  c->DestroySelf();  // not an undo step
  EXPECT_EQ(Table(2), (std::vector<SceneNode*>{nullptr}));
  ASSERT_TRUE(hostsim::Undo());
  EXPECT_EQ(block->TableCount(2), 0);
  ASSERT_TRUE(hostsim::Redo());
  EXPECT_EQ(Table(2), (std::vector<SceneNode*>{nullptr}));
}

// The owner answers message 562 as the formation does: the emptied entries
// leave the follower list and the same entries leave the row table.
class DeletionTest : public ParamBlockTest {
 protected:
  void SetUp() override {
    // The base class creates the owner, so it has to run before the handler can be attached.
    ParamBlockTest::SetUp();
    owner->onMessage = [this](RefMessage m, ParamID last) {
      // Parameter 1 can send the same message when its node goes, and the deletions below send
      // change messages back into this handler. Both must be ignored, or the handler would run
      // again from within its own loop.
      if (m != REFMSG_NODETAB_ENTRY_DELETED || last != 2) return;
      // The index moves on only past a filled entry, since a deletion brings the next entry to the
      // same place. From {null, b, null, c} it removes index 0, steps over b, then removes index
      // 1, leaving {b, c}. The same indices taken from rows {1, 2, 3, 4} leave {2, 4}.
      for (int i = 0; i < block->TableCount(2);) {
        if (block->ReadNode(2, 0, i)) {
          ++i;
          continue;
        }
        block->DeleteEntries(2, i, 1);
        block->DeleteEntries(4, i, 1);
      }
    };
  }
  void TearDown() override {
    // Detached first, so that messages sent while the owner is being destroyed can't reach a
    // handler that reads the block. Tests on this fixture must leave the owner alive, as the
    // pointer is used here without a check.
    owner->onMessage = nullptr;
    ParamBlockTest::TearDown();
  }
};

TEST_F(DeletionTest, UndoBringsTheNodeAndItsEntriesBackAndRedoDeletesThemAgain) {
  hostsim::HostNode* a = nodes.Plain("A");
  hostsim::HostNode* b = nodes.Plain("B");
  hostsim::HostNode* c = nodes.Plain("C");
  SceneNode* list[] = {a, b, a, c};
  block->AppendEntries(2, 4, list);
  block->WriteValue(1, 0, static_cast<SceneNode*>(a));
  AppendXs(4, {1, 2, 3, 4});
  // The whole node list is kept, order included, so undo has to put the node back in its old place
  // in the scene and not merely at the end.
  const std::vector<hostsim::HostNode*> scene = hostsim::Scene::Current().Nodes();
  hostsim::ClearUndo();

  auto deleted = [&] {
    EXPECT_EQ(hostsim::Scene::Current().Find("A"), nullptr);
    EXPECT_EQ(Table(2), (std::vector<SceneNode*>{b, c}));
    EXPECT_EQ(Xs(4), (std::vector<float>{2, 4}));
    EXPECT_EQ(block->ReadNode(1), nullptr);
    // The pointer may still be used after the deletion because the undo step keeps the node alive.
    EXPECT_FALSE(IsDependent(a, block));
  };
  auto whole = [&] {
    EXPECT_EQ(hostsim::Scene::Current().Nodes(), scene);
    EXPECT_EQ(hostsim::Scene::Current().Find("A"), a);
    EXPECT_EQ(Table(2), (std::vector<SceneNode*>{a, b, a, c}));
    EXPECT_EQ(Xs(4), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(block->ReadNode(1), a);
    EXPECT_TRUE(IsDependent(a, block));
  };

  owner->received.clear();
  // No hold is open, so the deletion makes a step of its own, with its own label. The owner's
  // clean-up runs inside it and is undone with it.
  hostsim::Scene::Current().DeleteNode(a);
  EXPECT_EQ(owner->Count(REFMSG_NODETAB_ENTRY_DELETED), 2);  // told at once
  ASSERT_EQ(hostsim::UndoCount(), 1);
  EXPECT_EQ(hostsim::UndoLabel(), "Delete");
  deleted();
  // The second round shows that an undo after a redo restores as much as the first one did.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(hostsim::Undo());
    whole();
    owner->received.clear();
    ASSERT_TRUE(hostsim::Redo());
    deleted();
    // Redo applies the recorded result; the owner is not asked to clean up again.
    EXPECT_EQ(owner->Count(REFMSG_NODETAB_ENTRY_DELETED), 0);
  }
  // Undo, then a new step: the node stays in the scene for good.
  ASSERT_TRUE(hostsim::Undo());
  block->WriteValue(9, 0, 1.0f);
  // The write before this had no hold and made no step. Accepting this one drops the deletion
  // waiting to be redone, and dropping it must not destroy the node, which is back in the scene.
  theHold.Begin();
  block->WriteValue(9, 0, 2.0f);
  theHold.Accept("w");
  EXPECT_EQ(hostsim::RedoCount(), 0);
  whole();
}

TEST_F(DeletionTest, DeletionInsideAnOpenHoldJoinsItsStep) {
  hostsim::HostNode* a = nodes.Plain("A");
  SceneNode* one[] = {a};
  theHold.Begin();
  block->AppendEntries(2, 1, one);
  hostsim::Scene::Current().DeleteNode(a);
  EXPECT_EQ(block->TableCount(2), 0);
  theHold.Accept("add and delete");
  ASSERT_EQ(hostsim::UndoCount(), 1);
  EXPECT_EQ(hostsim::UndoLabel(), "add and delete");
  ASSERT_TRUE(hostsim::Undo());
  // The append and the deletion are undone together. The node returns to the scene, but the table
  // goes back to its state before Begin, when it was still empty.
  EXPECT_EQ(block->TableCount(2), 0);
  EXPECT_EQ(hostsim::Scene::Current().Find("A"), a);
  EXPECT_FALSE(IsDependent(a, block));

  // A cancelled hold puts the node back at once.
  theHold.Begin();
  hostsim::Scene::Current().DeleteNode(a);
  theHold.Cancel();
  EXPECT_EQ(hostsim::Scene::Current().Find("A"), a);
  // The scene holds the node again, so it must no longer be listed as kept by an undo step.
  EXPECT_FALSE(hostsim::Scene::Current().KeptForUndo(a));
}

// A deleted node kept by its step is destroyed when the step is dropped,
// while older records that hold it forget it then; nothing dangles or leaks.
TEST_F(DeletionTest, DroppedDeletionDestroysTheNodeForGood) {
  const int live = hostsim::LiveTargetCount();
  hostsim::HostNode* a = nodes.Plain("A");
  theHold.Begin();
  SceneNode* one[] = {a};
  block->AppendEntries(2, 1, one);
  block->WriteValue(1, 0, static_cast<SceneNode*>(a));
  theHold.Accept("add");
  // The older step still names the node for its redo, while this new step keeps the node itself.
  // Clearing the undo list drops both, so the older one must not touch the node once it has been
  // freed.
  hostsim::Scene::Current().DeleteNode(a);
  EXPECT_EQ(hostsim::LiveTargetCount(), live + 2);  // the node and its object, kept
  hostsim::ClearUndo();
  EXPECT_EQ(hostsim::LiveTargetCount(), live);
  EXPECT_EQ(block->TableCount(2), 0);
  EXPECT_EQ(block->ReadNode(1), nullptr);
}

TEST_F(ParamBlockTest, UndoOfABlockThatIsGoneDoesNothing) {
  theHold.Begin();
  block->WriteValue(9, 0, 1.0f);
  theHold.Accept("w");
  owner->DestroySelf();
  owner = nullptr;
  // A step was there to undo, so the call succeeds even though the block it would have changed has
  // gone with its owner.
  EXPECT_TRUE(hostsim::Undo());
}

class CopyRemap : public RemapDir {
 public:
  std::vector<std::pair<ReferenceTarget*, ReferenceTarget*>> entries;
  // Only records the pairs, so that the test can see which objects the clone announced.
  void AddEntry(ReferenceTarget* from, ReferenceTarget* to) override {
    entries.push_back({from, to});
  }
};

TEST_F(ParamBlockTest, CloneIsIndependentAndKeepsValuesKeysAndNodes) {
  hostsim::HostNode* a = nodes.Plain("A");
  SceneNode* list[] = {a};
  block->AppendEntries(2, 1, list);
  block->WriteValue(0, 0, "original");
  block->SetFloatKeys(9, {{0, 1.0f}, {100, 2.0f}});
  const int live = hostsim::LiveParamBlockCount();
  CopyRemap remap;
  auto* clone = dynamic_cast<hostsim::HostParamBlock*>(block->CloneBlock(remap));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(hostsim::LiveParamBlockCount(), live + 1);
  ASSERT_EQ(remap.entries.size(), 1u);
  EXPECT_EQ(remap.entries[0].second, clone);
  // A clone belongs to nobody until something refers to it. It takes its owner from the
  // ReplaceReference call further down.
  EXPECT_EQ(clone->BlockOwner(), nullptr);
  EXPECT_EQ(clone->ReadNode(2, 0, 0), a);
  EXPECT_TRUE(IsDependent(a, clone));
  EXPECT_EQ(clone->FloatKeys(9).size(), 2u);

  clone->WriteValue(0, 0, "copy");
  clone->ClearTable(2);
  Interval valid;
  const char* name = nullptr;
  block->ReadValue(0, 0, name, valid);
  EXPECT_STREQ(name, "original");
  EXPECT_EQ(block->TableCount(2), 1);
  EXPECT_TRUE(IsDependent(a, block));

  TestOwner second;
  second.ReplaceReference(0, clone);
  EXPECT_EQ(clone->BlockOwner(), &second);
  // Drops the only reference to the clone, which destroys it, so the clone pointer must not be
  // used after this.
  second.DeleteAllRefs();
  EXPECT_EQ(hostsim::LiveParamBlockCount(), live);
}

TEST_F(ParamBlockTest, SavedFormRoundTripsAndABadOneChangesNothing) {
  hostsim::HostNode* a = nodes.Plain("A");
  SceneNode* list[] = {a, nullptr};
  block->AppendEntries(2, 2, list);
  block->WriteValue(0, 0, "saved");
  block->WriteValue(10, 0, Point3(0.25f, 0.5f, 0.75f));
  block->SetFloatKeys(9, {{0, 1.0f}, {100, 2.0f}});
  const std::vector<hostsim::SavedParam> saved = block->Save();
  ASSERT_EQ(saved.size(), 15u);
  EXPECT_EQ(saved[4].id, 9);  // the description's order
  EXPECT_EQ(saved[2].values.size(), 2u);

  // The values are changed before loading, so the checks below can pass only if Load really puts
  // them back. An empty key list removes the keys.
  block->ClearTable(2);
  block->WriteValue(0, 0, "changed");
  block->SetFloatKeys(9, {});
  std::string error;
  ASSERT_TRUE(block->Load(saved, error)) << error;
  EXPECT_EQ(Table(2), (std::vector<SceneNode*>{a, nullptr}));
  EXPECT_TRUE(IsDependent(a, block));
  EXPECT_EQ(block->FloatKeys(9).size(), 2u);
  Interval valid;
  const char* name = nullptr;
  block->ReadValue(0, 0, name, valid);
  EXPECT_STREQ(name, "saved");

  struct Case {
    const char* label;
    // Puts one fault into a copy of the good list, so the cases don't affect each other.
    std::function<void(std::vector<hostsim::SavedParam>&)> spoil;
    const char* mention;
  };
  const Case cases[] = {
      {"unknown ID", [](auto& p) { p[3].id = 42; }, "parameter 42"},
      {"wrong type", [](auto& p) { p[4].type = TYPE_INT; }, "parameter 9"},
      {"two values for a plain parameter", [](auto& p) { p[0].values.resize(2); }, "parameter 0"},
      {"keys on a plain float",
       [](auto& p) {
         p[12].keys = {{0, 1.0f}};
       },
       "parameter 12"},
      {"listed twice", [](auto& p) { p.push_back(p[0]); }, "parameter 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<hostsim::SavedParam> bad = saved;
    // The first entry is changed before the fault is added. A Load that applied entries as it read
    // them would have stored this text before meeting a fault further on, for example in entry 12.
    // Finding "saved" afterwards shows that the list is checked before anything is written.
    bad[0].values[0].s = "spoiled";
    c.spoil(bad);
    EXPECT_FALSE(block->Load(bad, error));
    EXPECT_NE(error.find(c.mention), std::string::npos) << error;
    block->ReadValue(0, 0, name, valid);
    EXPECT_STREQ(name, "saved");
  }
}

TEST_F(ParamBlockTest, BlockLeavesWithItsOwner) {
  const int live = hostsim::LiveParamBlockCount();
  hostsim::HostNode* a = nodes.Plain("A");
  block->WriteValue(1, 0, static_cast<SceneNode*>(a));
  owner->DestroySelf();
  owner = nullptr;
  EXPECT_EQ(hostsim::LiveParamBlockCount(), live - 1);
  // The node outlives the block here, so a reference left behind would point to freed memory.
  EXPECT_EQ(a->DependentCount(), 0);
}

}  // namespace

// The behavior core through the loaded pursuit module: identity, the one
// block, name, sub-animatables, clone.
#include <cstdint>
#include <cstring>

#include "core.h"
#include "hostsim/core/module_registry.h"
#include "hostsim/core/scene.h"
#include "hostsim/sim/tracking_record.h"
#include "support/plugin_fixture.h"

namespace {

// Descriptor, created behaviors and duplicates are all compared with this one pair, so a change of
// the class identifier needs an edit only here.
constexpr Class_ID kPursuitClass(0x640373e9, 0x380c6813);

// GoogleTest builds a new fixture object for each TEST_F, so plugin_ is constructed afresh every
// time. Behaviors made through plugin_.Create() are not tracked by the fixture: each test ends
// them itself with DestroySelf.
class BehaviorCoreTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, which is why the tests use
  // plugin_.desc() without checking it first.
  void SetUp() override { ASSERT_TRUE(plugin_.ok()) << plugin_.error(); }

  // A text of the module's resource library, as the host would show it.
  std::string ResourceString(unsigned id) const {
    // The lookup goes through the descriptor's own resource instance, so the expected texts come
    // from the library the module really opened. An absent library or id gives "<missing>", which
    // shows up as a readable mismatch in the comparison.
    const hostsim::ResourceData* data = hostsim::ResourcesOf(plugin_.desc()->ResourceInstance());
    if (!data || !data->strings.count(id)) return "<missing>";
    return data->strings.at(id);
  }

  testsupport::LoadedPlugin plugin_{"Pursuit.dlo"};
};

TEST_F(BehaviorCoreTest, DescriptorAndBehaviorsShareOneIdentity) {
  ClassDesc2* desc = plugin_.desc();
  EXPECT_EQ(desc->ClassIdentifier(), kPursuitClass);
  EXPECT_EQ(desc->SuperClassIdentifier(), 512u);
  EXPECT_EQ(desc->PublicFlag(), 1);
  EXPECT_STREQ(desc->CategoryName(), "VornBehavior");
  EXPECT_STREQ(desc->InternalClassName(), "PursuitBehavior");
  EXPECT_EQ(desc->DisplayClassName(), ResourceString(151));

  BaseBehavior* a = plugin_.Create();
  BaseBehavior* b = plugin_.Create();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // Two live behaviors must not share parameter storage; only the description behind the blocks is
  // common, as the comparison after the loop checks.
  EXPECT_NE(a->ParamBlockAt(0), b->ParamBlockAt(0));
  for (BaseBehavior* behavior : {a, b}) {
    EXPECT_EQ(behavior->ClassIdentifier(), kPursuitClass);
    EXPECT_EQ(behavior->SuperClassIdentifier(), 512u);
    ASSERT_NE(behavior->ParamBlockAt(0), nullptr);
    // Both blocks come from the one description of the one descriptor.
    EXPECT_EQ(behavior->ParamBlockAt(0)->BlockDesc()->ClassDescriptor(), desc);
    EXPECT_EQ(behavior->ParamBlockAt(0)->BlockOwner(), behavior);
    CStr name;
    behavior->DisplayClassName(name);
    EXPECT_EQ(std::string(name.data()), ResourceString(151));
  }
  EXPECT_EQ(a->ParamBlockAt(0)->BlockDesc(), b->ParamBlockAt(0)->BlockDesc());
  a->DestroySelf();
  b->DestroySelf();
}

TEST_F(BehaviorCoreTest, OneBlockIsTheOnlyReferenceAndSubAnimatable) {
  BaseBehavior* b = plugin_.Create();
  ASSERT_NE(b, nullptr);
  ParameterBlock* block = b->ParamBlockAt(0);
  ASSERT_NE(block, nullptr);

  EXPECT_EQ(b->SubAnimCount(), 1);
  // The same block pointer has to come back through the sub-animatable, parameter block and
  // reference interfaces, and index 1 has to give null through each of them.
  EXPECT_EQ(b->SubAnimAt(0), block);
  EXPECT_EQ(b->SubAnimAt(1), nullptr);
  EXPECT_EQ(std::string(b->SubAnimLabel(0).data()), ResourceString(8));
  EXPECT_STREQ(b->SubAnimLabel(1).data(), "");
  EXPECT_EQ(b->ParamBlockCount(), 1);
  EXPECT_EQ(b->ParamBlockAt(1), nullptr);
  EXPECT_EQ(b->RefSlotCount(), 1);
  EXPECT_EQ(b->RefAt(0), block);
  EXPECT_EQ(b->RefAt(1), nullptr);

  // Any slot but 0 is ignored.
  BaseBehavior* other = plugin_.Create();
  ASSERT_NE(other, nullptr);
  // A real block of another behavior is passed, not null, so a store that disregarded the slot
  // number would visibly replace the block in slot 0.
  b->StoreRef(1, other->ParamBlockAt(0));
  EXPECT_EQ(b->RefAt(0), block);
  EXPECT_EQ(b->RefAt(1), nullptr);
  other->DestroySelf();

  // The block's identifier compared as 16 bits.
  ASSERT_EQ(block->BlockID(), 0);
  EXPECT_EQ(b->ParamBlockWithID(0), block);
  // The low 16 bits of 0x10000 are all zero, so the cast to short yields 0 and the lookup finds
  // the block. The -1 below stays nonzero in 16 bits and finds nothing.
  const int wide = 0x10000;
  EXPECT_EQ(b->ParamBlockWithID(static_cast<short>(wide)), block);
  EXPECT_EQ(b->ParamBlockWithID(1), nullptr);
  EXPECT_EQ(b->ParamBlockWithID(-1), nullptr);
  b->DestroySelf();
}

TEST_F(BehaviorCoreTest, NameLivesInParameterZeroWithTheDefaultFromString205) {
  BaseBehavior* b = plugin_.Create();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(b->GetName()), ResourceString(205));

  b->SetName("Chaser 3");
  EXPECT_STREQ(b->GetName(), "Chaser 3");
  // Reading parameter 0 straight from the block proves that SetName wrote there; GetName alone
  // could be answering from a separate member.
  const char* stored = nullptr;
  Interval valid = FOREVER;
  ASSERT_TRUE(b->ParamBlockAt(0)->ReadValue(0, 0, stored, valid, 0));
  EXPECT_STREQ(stored, "Chaser 3");
  b->DestroySelf();
}

TEST_F(BehaviorCoreTest, DuplicateHasItsOwnBlockWithTheOriginalsValues) {
  BaseBehavior* original = plugin_.Create();
  ASSERT_NE(original, nullptr);
  original->SetName("Hunter");
  ParameterBlock* originalBlock = original->ParamBlockAt(0);
  // 7.5 differs from parameter 5's default of 5.0, so a duplicate that merely built a fresh
  // default block would fail the comparison below.
  ASSERT_TRUE(originalBlock->WriteValue(5, 0, 7.5f));

  RemapDir remap;
  auto* copy = static_cast<BaseBehavior*>(original->Duplicate(remap));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, original);
  EXPECT_EQ(copy->ClassIdentifier(), kPursuitClass);
  ParameterBlock* copyBlock = copy->ParamBlockAt(0);
  ASSERT_NE(copyBlock, nullptr);
  EXPECT_NE(copyBlock, originalBlock);
  // The links must be rebuilt in both directions: the copy's reference slot leads to the new
  // block, and the new block names the copy, not the original, as its owner.
  EXPECT_EQ(copy->RefAt(0), copyBlock);
  EXPECT_EQ(copyBlock->BlockOwner(), copy);
  EXPECT_STREQ(copy->GetName(), "Hunter");
  EXPECT_FLOAT_EQ(copyBlock->ReadFloat(5), 7.5f);

  // Changing the copy leaves the original alone.
  copy->SetName("Other");
  ASSERT_TRUE(copyBlock->WriteValue(5, 0, 9.0f));
  EXPECT_STREQ(original->GetName(), "Hunter");
  EXPECT_FLOAT_EQ(originalBlock->ReadFloat(5), 7.5f);

  copy->DestroySelf();
  original->DestroySelf();
}

TEST_F(BehaviorCoreTest, BehaviorInterfaceDefaults) {
  BaseBehavior* b = plugin_.Create();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->DrawHelpers(0, nullptr), 0);
  // The box starts with distinct nonzero corners so that a reset, an enlargement or any other
  // write by GetHelpersBox would show.
  Box3 box(Point3(1, 2, 3), Point3(4, 5, 6));
  b->GetHelpersBox(0, 0, box);
  EXPECT_EQ(box, Box3(Point3(1, 2, 3), Point3(4, 5, 6)));
  EXPECT_EQ(b->WantsOrientation(), 1);
  b->DestroySelf();
}

}  // namespace

namespace {

TEST_F(BehaviorCoreTest, NewBlockHoldsThePursuitDefaultsAndLayout) {
  BaseBehavior* b = plugin_.Create();
  ASSERT_NE(b, nullptr);
  ParameterBlock* block = b->ParamBlockAt(0);
  ASSERT_NE(block, nullptr);
  Interval valid = FOREVER;

  // The pointer starts as a non-null marker that is never dereferenced. Finding null afterwards
  // therefore means ReadValue really wrote the empty default.
  SceneNode* target = reinterpret_cast<SceneNode*>(1);
  block->ReadValue(2, 0, target, valid, 0);
  EXPECT_EQ(target, nullptr);
  Point3 colour;
  ASSERT_TRUE(block->ReadValue(3, 0, colour, valid, 0));
  EXPECT_EQ(colour, Point3(0.0f, 0.0f, 0.5f));
  ASSERT_TRUE(block->ReadValue(6, 0, colour, valid, 0));
  EXPECT_EQ(colour, Point3(0.0f, 1.0f, 1.0f));
  EXPECT_EQ(block->ReadInt(4), 1);
  EXPECT_EQ(block->ReadInt(7), 1);
  EXPECT_EQ(block->ReadFloat(5), 5.0f);

  // Seven parameters, no ID 1, in the saved order.
  ParamBlockDesc2* desc = block->BlockDesc();
  ASSERT_TRUE(desc->Valid());
  EXPECT_STREQ(desc->InternalName(), "{PursuitBehaviorParams");
  EXPECT_EQ(desc->ID(), 0);
  EXPECT_EQ(desc->Flags(), 6);
  EXPECT_EQ(desc->RefNumber(), 0);
  EXPECT_EQ(desc->DialogTemplate(), 101);
  EXPECT_EQ(desc->TitleString(), 151);
  EXPECT_EQ(desc->DialogProc(), nullptr);
  // One row per parameter. A negative control means the parameter has no control, and then
  // firstControlId is not compared, as with the 0 in the name row.
  struct Expected {
    ParamID id;
    const char* name;
    ParamType type;
    int flags, localName, control, firstControlId;
  };
  // Rows are matched by position, not by ID: position 1 holds ID 2, because ID 1 is unused.
  // Reordering rows here is only right if the block description's order changes too.
  const Expected expected[] = {
      {0, "name", TYPE_STRING, 0, 2, -1, 0},
      {2, "target", TYPE_INODE, 0x20, 204, TYPE_PICKNODEBUTTON, 1004},
      {3, "targetColor", TYPE_RGBA, 0x20, 169, TYPE_COLORSWATCH, 1036},
      {4, "displayTarget", TYPE_BOOL, 0x20, 170, TYPE_SINGLECHECKBOX, 1035},
      {5, "targetScale", TYPE_FLOAT, 0x20, 171, TYPE_SPINNER, 1104},
      {6, "forceColor", TYPE_RGBA, 0x20, 4, TYPE_COLORSWATCH, 1031},
      {7, "displayForce", TYPE_BOOL, 0x20, 5, TYPE_SINGLECHECKBOX, 1030},
  };
  // Fatal on purpose, since the loop below indexes seven entries.
  ASSERT_EQ(desc->Count(), 7);
  for (int i = 0; i < 7; ++i) {
    const ParamDef* def = desc->ParamAt(i);
    ASSERT_NE(def, nullptr);
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(def->id, expected[i].id);
    EXPECT_STREQ(def->internalName, expected[i].name);
    EXPECT_EQ(def->type, expected[i].type);
    EXPECT_EQ(def->flags, expected[i].flags);
    EXPECT_EQ(def->localName, expected[i].localName);
    EXPECT_EQ(def->hasControl, expected[i].control >= 0);
    if (def->hasControl) {
      EXPECT_EQ(def->controlKind, expected[i].control);
      EXPECT_EQ(def->controlIds[0], expected[i].firstControlId);
    }
    EXPECT_EQ(def->validator, nullptr);
    EXPECT_EQ(def->setHook, nullptr);
  }
  EXPECT_EQ(desc->ParamByID(1), nullptr);
  EXPECT_EQ(desc->ParamByID(2)->prompt, 167);
  const ParamDef* scale = desc->ParamByID(5);
  EXPECT_TRUE(scale->hasRange);
  EXPECT_EQ(scale->rangeLow, 0.001f);
  EXPECT_EQ(scale->rangeHigh, 100000.0f);
  EXPECT_EQ(scale->editType, EDITTYPE_UNIVERSE);
  // The spinner has two control ids; the table covers only the first, 1104.
  EXPECT_EQ(scale->controlIds[1], 1105);
  EXPECT_EQ(scale->spinnerStep, 0.1f);
  b->DestroySelf();
}

// The own fields of both behaviors, where hosts read them: the tracking record
// first, then the formation's isEditing, then paramBlock. The behavior contract
// leaves FindInterface at the host's default, so no record comes through it.
TEST(BehaviorFields, OwnFieldsLieInTheirStatedOrderInBothPlugins) {
  struct Case {
    const char* file;
    ParamID followed;  // the parameter of the node it tracks
    bool hasEditingFlag;
  } cases[] = {{"Formation.dlo", 1, true}, {"Pursuit.dlo", 2, false}};
  constexpr TimeValue F = 160;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testsupport::LoadedPlugin plugin(c.file);
    ASSERT_TRUE(plugin.ok()) << plugin.error();
    BaseBehavior* b = plugin.Create();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->FindInterface(0x100102), nullptr);

    // The record lies inside the behavior object, so the pointer is good only until DestroySelf.
    const BehaviorTracking* rec = hostsim::TrackingRecordOf(b);
    ASSERT_NE(rec, nullptr);
    const auto* self = reinterpret_cast<const char*>(b);
    const auto* at = reinterpret_cast<const char*>(rec);
    // Right after the host's bases.
    EXPECT_GT(at - self, 0);
    // An offset below sizeof(BaseBehavior) is accepted too, because a compiler may place a derived
    // class's first members in the tail padding of its base.
    EXPECT_LE(at - self, static_cast<std::ptrdiff_t>(sizeof(BaseBehavior)));
    EXPECT_EQ(rec->trackTime, TIME_NegInfinity);
    EXPECT_EQ(rec->trackPos, Point3(0, 0, 0));
    EXPECT_EQ(rec->trackSpeed, 0.0f);

    // The record is the one UpdateTracking fills: 3 units a frame along x.
    hostsim::HostNode* node = hostsim::Scene::Current().CreateNode("moving");
    node->SetKeys({{0, Point3(1, 2, 3), {}, {1, 1, 1}}, {10, Point3(31, 2, 3), {}, {1, 1, 1}}});
    ASSERT_TRUE(b->ParamBlockAt(0)->WriteValue(c.followed, 0, static_cast<SceneNode*>(node)));
    // The keys move x from 1 to 31 over 10 frames, which is 3 a frame, so at frame 2 x is 1 + 2 *
    // 3 = 7.
    b->UpdateTracking(2 * F);
    EXPECT_EQ(rec->trackTime, 2 * F);
    EXPECT_EQ(rec->trackPos, Point3(7, 2, 3));
    // After this first update the previous position equals the current one, so the speed of 3 is
    // not the difference of the two stored positions.
    EXPECT_EQ(rec->trackPrevPos, Point3(7, 2, 3));
    EXPECT_EQ(rec->trackDir, Point3(1, 0, 0));
    EXPECT_EQ(rec->trackSpeed, 3.0f);
    EXPECT_EQ(hostsim::ReadTracking(b).trackPos, Point3(7, 2, 3));

    const char* next = at + sizeof(BehaviorTracking);
    if (c.hasEditingFlag) {
      // The lambda copies the bytes anew on each call, so it sees what BeginEditParams and
      // EndEditParams change in the object.
      auto editing = [&] {
        int v;
        std::memcpy(&v, next, sizeof v);
        return v;
      };
      EXPECT_EQ(editing(), 0);
      b->BeginEditParams(GetCOREInterface(), 0, nullptr);
      EXPECT_EQ(editing(), 1);
      b->EndEditParams(GetCOREInterface(), 0, nullptr);
      EXPECT_EQ(editing(), 0);
      next += sizeof(int);
    }
    const std::uintptr_t align = alignof(ParameterBlock*);
    // Rounds the address up to pointer alignment, skipping any padding after the preceding field.
    // With an alignment of 8, an address ending in 0x04 moves to 0x08, while one ending in 0x08
    // stays.
    const std::uintptr_t blockAt =
        (reinterpret_cast<std::uintptr_t>(next) + align - 1) / align * align;
    ParameterBlock* block = nullptr;
    std::memcpy(&block, reinterpret_cast<const void*>(blockAt), sizeof block);
    EXPECT_EQ(block, b->ParamBlockAt(0));
    b->DestroySelf();
    // The scene is shared by both rounds, so its node is removed before the next plugin is loaded,
    // and only after the behavior that tracks it is gone.
    hostsim::Scene::Current().Clear();
  }
}

}  // namespace

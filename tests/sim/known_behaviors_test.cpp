// The table of behaviors the stand-in knows, held against the built plug-ins: every class they
// give has a row, and each row names the class's identifier and parameters as its block
// describes them, so that a changed identifier in a plug-in shows here first.
#include "hostsim/sim/known_behaviors.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "hostsim/core/scene.h"
#include "hostsim/sim/simulation.h"
#include "support/plugin_fixture.h"

namespace {

using hostsim::DistanceKind;
using hostsim::FindKnownBehavior;
using hostsim::kNoParam;
using hostsim::KnownBehavior;

// The parameter `id` of the class's block, checked to be of `type`.
void ExpectParam(ParamBlockDesc2* pbd, ParamID id, ParamType type, const std::string& what) {
  const ParamDef* def = pbd->ParamByID(id);
  ASSERT_NE(def, nullptr) << what << " " << id << " is not in the block";
  EXPECT_EQ(def->type, type) << what << " " << id << " (" << def->internalName << ")";
}

TEST(KnownBehaviors, EachRowIsAClassOfTheBuiltPluginsAsItsBlockDescribesIt) {
  std::set<std::string> seen;
  for (const char* file : {"Formation.dlo", "Pursuit.dlo"}) {
    SCOPED_TRACE(file);
    testsupport::LoadedPlugin p(file);
    ASSERT_TRUE(p.ok()) << p.error();
    ClassDesc2* cd = p.desc();
    const KnownBehavior* known = FindKnownBehavior(cd->InternalClassName());
    ASSERT_NE(known, nullptr) << cd->InternalClassName() << " has no row";
    seen.insert(known->className);
    EXPECT_TRUE(cd->ClassIdentifier() == known->classId);
    EXPECT_EQ(FindKnownBehavior(cd->ClassIdentifier()), known);

    ASSERT_GE(cd->NumParamBlockDescs(), 1);
    ParamBlockDesc2* pbd = cd->GetParamBlockDesc(0);
    ExpectParam(pbd, known->followedParam, TYPE_INODE, "followed parameter");
    // The hint for a missing followed node names that parameter's control.
    if (const ParamDef* def = pbd->ParamByID(known->followedParam); def && def->hasControl) {
      EXPECT_NE(std::string(known->hints.noFollowed)
                    .find("control " + std::to_string(def->controlIds[0])),
                std::string::npos)
          << known->hints.noFollowed;
    }
    if (known->distance == DistanceKind::kPlace) {
      ExpectParam(pbd, known->followersTable, TYPE_INODE_TAB, "followers table");
      for (int r = 0; r < 4; ++r)
        ExpectParam(pbd, static_cast<ParamID>(known->offsetRowsTable + r), TYPE_POINT3_TAB,
                    "offset rows table");
      EXPECT_STRNE(known->hints.notListed, "");
      EXPECT_STRNE(known->hints.noPlace, "");
    } else {
      EXPECT_EQ(known->followersTable, kNoParam);
      EXPECT_EQ(known->offsetRowsTable, kNoParam);
    }
  }
  // No row for a class that no plug-in gives.
  EXPECT_EQ(seen.size(), hostsim::KnownBehaviors().size());
}

TEST(KnownBehaviors, AClassWithoutARowIsCalledByItsNameAndFollowsNothing) {
  EXPECT_EQ(FindKnownBehavior("FlockBehavior"), nullptr);
  EXPECT_EQ(FindKnownBehavior(Class_ID(1, 2)), nullptr);
  EXPECT_EQ(hostsim::BehaviorKindName("FlockBehavior"), "FlockBehavior");
  EXPECT_EQ(hostsim::BehaviorKindName("PursuitBehavior"), "pursuit");

  // Its block is not read, even where a known class's followed node is set.
  hostsim::Scene& scene = hostsim::Scene::Current();
  scene.Clear();
  testsupport::LoadedPlugin p("Pursuit.dlo");
  ASSERT_TRUE(p.ok()) << p.error();
  BaseBehavior* behavior = p.Create();
  ASSERT_NE(behavior, nullptr);
  const KnownBehavior* known = FindKnownBehavior(p.desc()->InternalClassName());
  ASSERT_NE(known, nullptr);
  hostsim::HostNode* quarry = scene.CreateNode("quarry");
  ASSERT_TRUE(behavior->ParamBlockAt(0)->WriteValue(known->followedParam, 0,
                                                    static_cast<SceneNode*>(quarry)));
  EXPECT_EQ(hostsim::FollowedNode(hostsim::SimBehavior{behavior, "chase", known->className}, 0),
            quarry);
  EXPECT_EQ(hostsim::FollowedNode(hostsim::SimBehavior{behavior, "flock", "FlockBehavior"}, 0),
            nullptr);
  behavior->DestroySelf();
  scene.Clear();
}

}  // namespace

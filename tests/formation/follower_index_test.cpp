// The behavior finds a follower's offset through an index that it keeps in
// memory; whatever changes the tables, the answer must stay the one of the
// plain rule: a node's first entry in the follower list, and no offset when
// the list or the rows are empty or the entry has no row. Each step below is
// taken after the index was built for the previous state, so a step that the
// index missed shows as a wrong goal or a wrong result.
#include <algorithm>
#include <functional>

#include "formation_fixture.h"

namespace formation_test {
namespace {

class FollowerIndexTest : public FormationTest {
 protected:
  void SetUp() override {
    FormationTest::SetUp();
    if (HasFatalFailure()) return;
    // A leader at rest at the origin: a follower's goal is then exactly the
    // translation row of its offset, whatever the follower does.
    leader = Plain("Leader");
    SetLeader(leader);
    for (const char* name : {"A", "B", "C", "D", "E", "F"}) {
      hostsim::HostNode* n = Agent(name);
      agents.push_back(n);
    }
    for (size_t i = 0; i < agents.size(); ++i) {
      agents[i]->SetTransform(At(P(static_cast<float>(i + 1), 10.0f * static_cast<float>(i), 0)));
    }
  }

  // The plain rule, read from the block as it is now.
  int PlainFirstEntry(SceneNode* node) {
    const int n = block->TableCount(kFollowers);
    for (int i = 0; i < n; ++i) {
      if (block->ReadNode(kFollowers, 0, i) == node) return i;
    }
    return -1;
  }

  // Every agent steers as the plain rule says, in the order given and
  // backwards, so that both ways of finding an entry are asked.
  void ExpectPlainRule(const std::string& step) {
    SCOPED_TRACE(step);
    behavior->UpdateTracking(kFrame);
    const int rows = std::min({block->TableCount(kRow0), block->TableCount(kRow0 + 1),
                               block->TableCount(kRow0 + 2), block->TableCount(kRow0 + 3)});
    std::vector<SceneNode*> order(agents.begin(), agents.end());
    order.insert(order.end(), agents.rbegin(), agents.rend());
    for (SceneNode* node : order) {
      SCOPED_TRACE(node->NameOfNode());
      const int entry = PlainFirstEntry(node);
      const bool hasOffset = block->TableCount(kFollowers) > 0 && block->TableCount(kRow0) > 0 &&
                             entry >= 0 && entry < rows;
      SteeringRequest request{};
      const int result = behavior->ComputeSteering(node, kFrame, 0, 0, 1.0f, &request);
      if (!hasOffset) {
        EXPECT_EQ(result, 0);
        continue;
      }
      EXPECT_EQ(result, 7);
      Point3 row;
      Interval valid;
      block->ReadValue(kRow0 + 3, 0, row, valid, entry);
      EXPECT_EQ(request.goal, row) << "first entry " << entry;
    }
  }

  hostsim::HostNode* Node(int i) { return agents[i]; }

  hostsim::HostNode* leader = nullptr;
  std::vector<hostsim::HostNode*> agents;
};

TEST_F(FollowerIndexTest, EveryKindOfChangeKeepsTheFirstEntryRule) {
  hostsim::HostNode *a = Node(0), *b = Node(1), *c = Node(2), *d = Node(3), *e = Node(4);
  std::vector<hostsim::SavedParam> saved;
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"nothing recorded",
       [&] {
         SetFollowers({a, b});
       }},
      {"record, B listed twice",
       [&] {
         SetFollowers({a, b, c, b, d});
         Record(0);
       }},
      {"follower pick keeps the rows", [&] { ASSERT_TRUE(OpenPanel()->Pick(kFollowerButton, e)); }},
      {"record again",
       [&] {
         SetFollowers({c, d, a, d});
         Record(0);
       }},
      {"select by name empties the rows",
       [&] {
         hostsim::ClearUndo();
         hostsim::QueuePickByNameChoice(std::vector<std::string>{"B", "E"});
         ASSERT_TRUE(OpenPanel()->Press(kSelectByName));
       }},
      {"undo", [&] { ASSERT_TRUE(hostsim::Undo()); }},
      {"redo", [&] { ASSERT_TRUE(hostsim::Redo()); }},
      {"undo once more", [&] { ASSERT_TRUE(hostsim::Undo()); }},
      {"save", [&] { saved = HostBlock()->Save(); }},
      {"an entry replaced: an earlier duplicate, the same length",
       [&] { ASSERT_TRUE(block->WriteValue(kFollowers, 0, static_cast<SceneNode*>(a), 0)); }},
      {"an entry replaced by a node not listed",
       [&] { ASSERT_TRUE(block->WriteValue(kFollowers, 0, static_cast<SceneNode*>(e), 2)); }},
      {"entries deleted", [&] { ASSERT_TRUE(block->DeleteEntries(kFollowers, 0, 2)); }},
      {"entries appended",
       [&] {
         SceneNode* more[] = {b, a, b};
         block->AppendEntries(kFollowers, 3, more, 0);
       }},
      {"the list lengthened with empty entries", [&] { block->SetTableCount(kFollowers, 8); }},
      {"a row table shortened", [&] { block->SetTableCount(kRow0 + 2, 1); }},
      {"load",
       [&] {
         std::string error;
         ASSERT_TRUE(HostBlock()->Load(saved, error)) << error;
       }},
      {"a listed node deleted",
       [&] {
         agents.erase(std::find(agents.begin(), agents.end(), d));
         hostsim::Scene::Current().DeleteNode(d);
       }},
      {"the rows cleared",
       [&] {
         for (int k = 0; k < 4; ++k) block->ClearTable(static_cast<ParamID>(kRow0 + k));
       }},
      {"record after all", [&] { Record(0); }},
      {"the list cleared", [&] { block->ClearTable(kFollowers); }},
  };
  for (const auto& [name, change] : steps) {
    change();
    ExpectPlainRule(name);
    if (HasFatalFailure()) return;
  }
}

TEST_F(FollowerIndexTest, ACloneFindsItsOwnTables) {
  hostsim::HostNode *a = Node(0), *b = Node(1), *c = Node(2);
  SetFollowers({a, b, a});
  Record(0);
  ExpectPlainRule("original");

  RemapDir remap;
  auto* copy = static_cast<BaseBehavior*>(behavior->Duplicate(remap));
  ASSERT_NE(copy, nullptr);
  // The original changes after the copy was made; the copy keeps its own.
  SetFollowers({c, b});
  Record(0);
  ExpectPlainRule("original changed");

  BaseBehavior* original = behavior;
  ParameterBlock* originalBlock = block;
  behavior = copy;
  block = copy->ParamBlockAt(0);
  ASSERT_NE(block, nullptr);
  ExpectPlainRule("copy");
  behavior = original;
  block = originalBlock;

  // The original takes a copy of the copy's block, as long as its own list:
  // a new block, whatever the index held.
  RemapDir again;
  ASSERT_EQ(copy->ParamBlockAt(0)->TableCount(kFollowers), 3);
  SetFollowers({b, c, a});
  Record(0);
  ExpectPlainRule("original, three followers");
  ClosePanel();
  ASSERT_EQ(behavior->ReplaceReference(0, copy->ParamBlockAt(0)->CloneBlock(again), TRUE),
            REF_SUCCEED);
  block = behavior->ParamBlockAt(0);
  ASSERT_NE(block, originalBlock);
  ExpectPlainRule("original with a new block");
  copy->DestroySelf();
}

}  // namespace
}  // namespace formation_test

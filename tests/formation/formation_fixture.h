// A loaded Formation.dlo with one formation behavior, a scene to put the
// leader and followers in, and the panel opened the way the host opens it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"
#include "hostsim/core/core_host.h"
#include "hostsim/core/panel_host.h"
#include "hostsim/core/paramblock_host.h"
#include "hostsim/core/scene.h"
#include "hostsim/core/undo_stack.h"
#include "support/plugin_fixture.h"

namespace formation_test {

// Loads the plug-in, creates one behavior and gives tests both that object and its parameter
// block, so they can write state directly and see how the behavior answers. Followers and offsets
// lie in parallel tables: entry i of the follower list pairs with row i of four row tables, and
// the helpers can make these lengths differ on purpose. Opening the panel and recording share one
// flag, so the panel opens once and stays open until it is closed or the test is torn down.
constexpr TimeValue kFrame = 160;

// Parameters and controls of the formation block.
constexpr ParamID kLeader = 1;
constexpr ParamID kFollowers = 2;
constexpr ParamID kFollowerPick = 3;
// First of four consecutive tables, 4 to 7, one for each row of an offset matrix; kRow0 + 3 holds
// the translation.
constexpr ParamID kRow0 = 4;
constexpr ParamID kDisplayFormation = 8;
constexpr ParamID kDisplayScale = 9;
constexpr ParamID kTargetColor = 10;
constexpr ParamID kDisplayTarget = 11;
constexpr ParamID kTargetScale = 12;
constexpr ParamID kForceColor = 13;
constexpr ParamID kDisplayForce = 14;
constexpr int kSelectByName = 1003;
constexpr int kFollowerButton = 1004;
constexpr int kRecord = 1009;
constexpr int kLeaderButton = 1010;

inline Point3 P(float x, float y, float z) { return Point3(x, y, z); }

inline void ExpectNear(const Point3& a, const Point3& b, float tol = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

inline void ExpectNear(const Matrix3& a, const Matrix3& b, float tol = 1e-4f) {
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    ExpectNear(a.GetRow(r), b.GetRow(r), tol);
  }
}

class FormationTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves only this function, so a derived SetUp must check HasFatalFailure
  // before it uses block.
  void SetUp() override {
    hostsim::Scene::Current().Clear();
    hostsim::ClearUndo();
    ASSERT_TRUE(plugin.ok()) << plugin.error();
    behavior = plugin.Create();
    ASSERT_NE(behavior, nullptr);
    block = behavior->ParamBlockAt(0);
    ASSERT_NE(block, nullptr);
  }

  // Runs after a failed SetUp too, hence the null check. Closing the panel calls into the
  // behavior, so it comes before DestroySelf; a test that destroys the behavior itself must also
  // reset panelOpen.
  void TearDown() override {
    ClosePanel();
    hostsim::ClearUndo();
    if (behavior) behavior->DestroySelf();
    behavior = nullptr;
    hostsim::Scene::Current().Clear();
  }

  // ---- scene ----

  hostsim::HostNode* Plain(const std::string& name, const Matrix3& tm = Matrix3()) {
    hostsim::HostNode* n = hostsim::Scene::Current().CreateNode(name);
    n->SetTransform(tm);
    return n;
  }
  // The follower pick and the select-by-name dialog accept nodes made here, but not those made by
  // Plain.
  hostsim::HostNode* Agent(const std::string& name, const Matrix3& tm = Matrix3()) {
    hostsim::HostNode* n = hostsim::Scene::Current().CreateAgentNode(name);
    n->SetTransform(tm);
    return n;
  }
  static Matrix3 At(const Point3& pos, const Point3& rotDeg = Point3(),
                    const Point3& scale = Point3(1, 1, 1)) {
    return hostsim::ComposeTransform(pos, rotDeg, scale);
  }

  // ---- the block, written and read as the host would ----

  void SetLeader(SceneNode* node) { ASSERT_TRUE(block->WriteValue(kLeader, 0, node)); }
  // A null is appended like any node and gives an emptied entry that still counts in the table's
  // length. The offset rows are left alone.
  void SetFollowers(const std::vector<SceneNode*>& nodes) {
    block->ClearTable(kFollowers);
    for (SceneNode* n : nodes) {
      SceneNode* entry = n;
      block->AppendEntries(kFollowers, 1, &entry, 0);
    }
  }
  // Rows of every offset, table by table; `rows3` shortens table 7 alone.
  void SetOffsets(const std::vector<Matrix3>& offsets, int rows3 = -1) {
    for (int k = 0; k < 4; ++k) {
      const ParamID id = static_cast<ParamID>(kRow0 + k);
      block->ClearTable(id);
      // With two offsets and rows3 = 1, tables 4 to 6 get two rows and table 7 gets one. rows3
      // must not exceed the number of offsets, which are indexed by it.
      const int n = (k == 3 && rows3 >= 0) ? rows3 : static_cast<int>(offsets.size());
      for (int i = 0; i < n; ++i) {
        Point3 row = offsets[i].GetRow(k);
        block->AppendEntries(id, 1, &row, 0);
      }
    }
  }
  std::vector<SceneNode*> Followers() {
    std::vector<SceneNode*> out;
    for (int i = 0; i < block->TableCount(kFollowers); ++i) {
      out.push_back(block->ReadNode(kFollowers, 0, i));
    }
    return out;
  }
  // The recorded offsets; the four row tables must agree in length.
  std::vector<Matrix3> Offsets() {
    const int n = block->TableCount(kRow0);
    // A mismatch is reported without stopping; reading goes on with the first table's length.
    for (int k = 1; k < 4; ++k) EXPECT_EQ(block->TableCount(static_cast<ParamID>(kRow0 + k)), n);
    std::vector<Matrix3> out;
    for (int i = 0; i < n; ++i) {
      Matrix3 m;
      for (int k = 0; k < 4; ++k) {
        Point3 row;
        Interval valid;
        block->ReadValue(static_cast<ParamID>(kRow0 + k), 0, row, valid, i);
        m.SetRow(k, row);
      }
      out.push_back(m);
    }
    return out;
  }
  hostsim::HostParamBlock* HostBlock() { return static_cast<hostsim::HostParamBlock*>(block); }

  // ---- panel ----

  hostsim::HeadlessPanel* OpenPanel() {
    if (!panelOpen) {
      behavior->BeginEditParams(GetCOREInterface(), 0, nullptr);
      panelOpen = true;
    }
    hostsim::HeadlessPanel* panel = hostsim::HeadlessPanel::Current();
    EXPECT_NE(panel, nullptr);
    return panel;
  }
  void ClosePanel() {
    if (!panelOpen) return;
    behavior->EndEditParams(GetCOREInterface(), 0, nullptr);
    panelOpen = false;
  }
  // Presses the record button with the panel showing time t.
  void Record(TimeValue t) {
    hostsim::HeadlessPanel* panel = OpenPanel();
    ASSERT_NE(panel, nullptr);
    panel->SetTime(t);
    ASSERT_TRUE(panel->Press(kRecord));
  }

  // A text of the plug-in's resource library.
  std::string String(int id) {
    char buf[256];
    const int n =
        LoadStringA(plugin.desc()->ResourceInstance(), static_cast<UINT>(id), buf, sizeof buf);
    EXPECT_GT(n, 0) << "string " << id;
    // A missing text fails the test and yields an empty string instead of the buffer's unset
    // contents.
    return n > 0 ? std::string(buf) : std::string();
  }

  // Each test gets its own fixture object and so its own load; TearDown destroys the behavior
  // before this member goes.
  testsupport::LoadedPlugin plugin{"Formation.dlo"};
  BaseBehavior* behavior = nullptr;
  ParameterBlock* block = nullptr;
  bool panelOpen = false;
};

}  // namespace formation_test

// Scene files: what a good file makes of the scene and the behaviors'
// blocks, the saved form, and the actions worked on the panel.
#include "hostsim/sim/scene_file.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostsim/core/panel_host.h"
#include "hostsim/core/paramblock_host.h"
#include "hostsim/core/undo_stack.h"
#include "support/test_folder.h"

namespace {

using hostsim::LoadedScene;
using hostsim::SceneData;
using hostsim::SceneJson;

// Feeds JSON scene texts to the reader and checks three outcomes: the plain SceneData that parsing
// gives, the nodes, behaviors and parameter blocks a load makes with the built plug-ins, and the
// text a loaded scene saves. The cases share one node set, which Scene() wraps with a frame range
// and the members a case adds. A load must come before blocks are read, actions are done or text
// is saved, and nodes are looked up through the shared Scene::Current(). Block times are ticks,
// 160 to a frame, so frame 5 is tick 800.
constexpr TimeValue kFrame = 160;

// A fragment of an object, not a whole text: Scene() supplies the braces. The order matters, since
// the parse test reads lead as node 0 and b as node 2. Only a and b have an agent part, so lead
// and post must not turn up among the agent setups.
const char* kNodes = R"(
  "nodes": [
    {"name": "lead", "position": [0, 0, 0],
     "keys": [{"frame": 0}, {"frame": 10, "position": [10, 0, 0], "rotation": [0, 0, 90]}]},
    {"name": "a", "position": [-2, 2, 0], "agent": {"speedLimit": 2, "accelLimit": 0.5}},
    {"name": "b", "position": [-2, -2, 0], "agent": {"speedLimit": 2, "accelLimit": 0.5, "velocity": [1, 0, 0]}},
    {"name": "post", "position": [5, 5, 0], "rotation": [0, 0, 45], "scale": [2, 2, 2]}
  ])";

// The comma before rest is left out when rest is empty, because JSON allows none before the
// closing brace. So rest must be one or more whole members with no comma at either end.
std::string Scene(const std::string& rest) {
  return std::string("{\"frames\": {\"start\": 0, \"end\": 20},") + kNodes +
         (rest.empty() ? "" : ",") + rest + "}";
}

// The index is the behavior's place in the file's behaviors list, and the call does no bounds
// check, so the load must have succeeded first.
ParameterBlock* BlockOf(const LoadedScene& s, int i) {
  return s.Behaviors()[i].behavior->ParamBlockAt(0);
}

// Keeps the loaded scene and its error together for a whole test, so that blocks read through
// BlockOf stay valid while the actions run.
class SceneFileTest : public ::testing::Test {
 protected:
  // Clears the error first, so that a message printed by a failing assertion belongs to this load
  // and not to an earlier one in the same test.
  bool Load(const std::string& text) {
    error.clear();
    return scene.Load("test.json", text, error, VORN_PLUGIN_DIR);
  }
  LoadedScene scene;
  std::string error;
};

// Only parses: no plug-in folder is given, and the class named in the text is never made. The
// checks cover defaults, such as weight 1 where none is written, and the order of the actions.
TEST(SceneFileParse, ReadsNodesKeysAgentsAndSortsActionsByFrame) {
  SceneData scene;
  std::string error;
  const std::string text = Scene(R"(
    "behaviors": [{"class": "FormationBehavior", "name": "f"}],
    "assign": [{"agent": "b", "behavior": "f", "weight": 0.5}, {"agent": "a", "behavior": "f"}],
    "actions": [{"frame": 5, "do": "undo"}, {"frame": 0, "do": "open", "behavior": "f"},
                {"frame": 5, "do": "redo"}])");
  ASSERT_TRUE(hostsim::ParseScene("dir/my.scene.json", text, scene, error)) << error;
  EXPECT_EQ(scene.name, "my.scene");
  EXPECT_EQ(scene.endFrame, 20);
  ASSERT_EQ(scene.nodes.size(), 4u);
  const auto& lead = scene.nodes[0];
  ASSERT_EQ(lead.keys.size(), 2u);
  // A key's missing parts are the node's own.
  EXPECT_EQ(lead.keys[0].scale, Point3(1, 1, 1));
  EXPECT_EQ(lead.keys[1].rotation, Point3(0, 0, 90));
  EXPECT_FALSE(lead.isAgent);
  EXPECT_TRUE(scene.nodes[2].isAgent);
  EXPECT_EQ(scene.nodes[2].agent.velocity, Point3(1, 0, 0));
  EXPECT_EQ(scene.assign[0].weight, 0.5f);
  EXPECT_EQ(scene.assign[1].weight, 1.0f);
  ASSERT_EQ(scene.actions.size(), 3u);
  // The sort is by frame and keeps the file's order within a frame. The file has undo at 5, open
  // at 0, redo at 5; the result is open, undo, redo. Swapping undo and redo would change what a
  // run does.
  EXPECT_EQ(scene.actions[0].kind, hostsim::ActionKind::kOpen);
  EXPECT_EQ(scene.actions[1].kind, hostsim::ActionKind::kUndo);
  EXPECT_EQ(scene.actions[2].kind, hostsim::ActionKind::kRedo);
  // An action remembers its place in the file, not its sorted place: undo is now second but was
  // written first, so an error about it can point into the text.
  EXPECT_EQ(scene.actions[1].where, "/actions/0");
}

// The comparison is exact, with no tolerance. A float cannot hold 16777217, which is 2 to the 24th
// plus 1, so both the file's number and the literal here must round to the same neighbour,
// 16777216.
TEST(SceneFileParse, NumbersReadAsTheSingleFloatsWritten) {
  SceneData scene;
  std::string error;
  ASSERT_TRUE(hostsim::ParseScene(
      "t.json", R"({"nodes": [{"name": "n", "position": [0.1, 1e-7, 16777217]}]})", scene, error))
      << error;
  EXPECT_EQ(scene.nodes[0].position, Point3(0.1f, 1e-7f, 16777217.0f));
}

// Parameters are written by name and read back by ID, so this also ties the two together: target
// is 2, targetColor 3, targetScale 5 and displayForce 7 in the pursuit block.
TEST_F(SceneFileTest, MakesNodesAgentsAndBehaviorsWithParametersByName) {
  ASSERT_TRUE(Load(Scene(R"(
    "behaviors": [
      {"class": "PursuitBehavior", "name": "hunt",
       "params": {"target": "post", "targetScale": 2.5, "targetColor": [1, 0.5, 0], "displayForce": false}},
      {"class": "FormationBehavior", "name": "form",
       "params": {"formationObjects": ["a", "b"], "displayScale": {"keys": [{"frame": 0, "value": 1},
                                                                             {"frame": 10, "value": 3}]}}}],
    "assign": [{"agent": "a", "behavior": "form"}, {"agent": "b", "behavior": "hunt", "weight": 2},
               {"agent": "b", "behavior": "form"}])")))
      << error;
  hostsim::HostNode* post = hostsim::Scene::Current().Find("post");
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(post->NodeWorldTransform(0),
            hostsim::ComposeTransform(Point3(5, 5, 0), Point3(0, 0, 45), Point3(2, 2, 2)));
  hostsim::HostNode* lead = hostsim::Scene::Current().Find("lead");
  // Lead's keys run from x 0 at frame 0 to x 10 at frame 10, so halfway, at frame 5, it must stand
  // at x 5.
  EXPECT_NEAR(lead->NodeWorldTransform(5 * kFrame).GetTrans().x, 5.0f, 1e-5f);

  ParameterBlock* hunt = BlockOf(scene, 0);
  EXPECT_STREQ(scene.Behaviors()[0].behavior->GetName(), "hunt");
  EXPECT_EQ(hunt->ReadNode(2), post);
  EXPECT_FLOAT_EQ(hunt->ReadFloat(5), 2.5f);
  EXPECT_EQ(hunt->ReadInt(7), 0);
  Point3 colour;
  Interval valid;
  hunt->ReadValue(3, 0, colour, valid);
  EXPECT_EQ(colour, Point3(1, 0.5f, 0));

  ParameterBlock* form = BlockOf(scene, 1);
  ASSERT_EQ(form->TableCount(2), 2);
  EXPECT_STREQ(form->ReadNode(2, 0, 1)->NameOfNode(), "b");
  // The keyed displayScale goes from 1 at frame 0 to 3 at frame 10, which makes 2 at frame 5.
  EXPECT_FLOAT_EQ(form->ReadFloat(9, 5 * kFrame), 2.0f);

  // The three assignments are gathered into one setup for each agent node, in the order of the
  // nodes: a with one behavior, b with two. The nodes without an agent part give none.
  const auto setups = scene.AgentSetups();
  ASSERT_EQ(setups.size(), 2u);
  EXPECT_EQ(setups[0].node->NameOfNode(), std::string("a"));
  ASSERT_EQ(setups[1].behaviors.size(), 2u);
  // The number is an index into Behaviors(): hunt was written first in that list and b was
  // assigned to it before form.
  EXPECT_EQ(setups[1].behaviors[0].behavior, 0);  // in the order assigned
  EXPECT_EQ(setups[1].behaviors[0].weight, 2.0f);
  EXPECT_EQ(setups[1].velocity, Point3(1, 0, 0));
  EXPECT_FLOAT_EQ(setups[1].speedLimit, 2.0f);
}

// Saving must be stable: a saved text, loaded and saved again, gives the same text. The parameters
// the file never mentions are written out too.
TEST_F(SceneFileTest, SavedFormHoldsEveryParameterAndReadsBackToItself) {
  ASSERT_TRUE(Load(Scene(R"(
    "behaviors": [
      {"class": "FormationBehavior", "name": "form", "params": {"formationObjects": ["a", "b"], "displayScale": 0.7}},
      {"class": "PursuitBehavior", "name": "hunt", "params": {"target": "lead"}}],
    "assign": [{"agent": "a", "behavior": "form"}, {"agent": "b", "behavior": "hunt"}],
    "actions": [{"frame": 0, "do": "open", "behavior": "form"}, {"frame": 0, "do": "pick", "control": 1010, "node": "lead"},
                {"frame": 0, "do": "press", "control": 1009}, {"frame": 3, "do": "close"}])")))
      << error;
  const std::string saved = scene.SavedText();
  const SceneJson json = SceneJson::parse(saved);
  // Collects the parameter IDs in the order they are saved, so that the checks below hold the
  // order as well as the set.
  const auto ids = [&](int b) {
    std::vector<int> out;
    for (const auto& p : json["behaviors"][b]["blocks"][0]["params"])
      out.push_back(p["id"].get<int>());
    return out;
  };
  // The order is not numeric: 9 stands between 3 and 4. Only IDs 2 and 9 were set in the file, yet
  // fifteen are saved.
  EXPECT_EQ(ids(0), (std::vector<int>{0, 1, 2, 3, 9, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14}));
  EXPECT_EQ(ids(1), (std::vector<int>{0, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(json["behaviors"][0]["blocks"][0]["id"], 0);
  EXPECT_EQ(json["actions"].size(), 4u);

  // A second LoadedScene takes the saved text, so that nothing the first one holds can help it
  // pass.
  LoadedScene again;
  ASSERT_TRUE(again.Load("saved.json", saved, error, VORN_PLUGIN_DIR)) << error;
  EXPECT_EQ(again.SavedText(), saved);
  EXPECT_FLOAT_EQ(again.Behaviors()[0].behavior->ParamBlockAt(0)->ReadFloat(9), 0.7f);
  EXPECT_STREQ(again.Behaviors()[1].behavior->ParamBlockAt(0)->ReadNode(2)->NameOfNode(), "lead");
}

// Once the nodes as read are given back, a saved text would leave them out: it is refused, and a
// new load reads them again.
TEST_F(SceneFileTest, TextsAreRefusedOnceTheNodesAsReadAreGivenBack) {
  const std::string text = Scene(R"(
    "behaviors": [{"class": "PursuitBehavior", "name": "hunt", "params": {"target": "lead"}}],
    "assign": [{"agent": "b", "behavior": "hunt"}])");
  ASSERT_TRUE(Load(text)) << error;
  const std::string saved = scene.SavedText();
  // Empties the nodes and the assignments kept from the file, so a later save would have nothing
  // to write for them; both ways of making a text must throw instead.
  scene.ForgetReadNodes();
  EXPECT_TRUE(scene.Data().nodes.empty());
  EXPECT_TRUE(scene.Data().assign.empty());
  EXPECT_THROW(scene.SavedText(), std::logic_error);
  EXPECT_THROW(scene.RecordedText(), std::logic_error);
  ASSERT_TRUE(Load(text)) << error;
  EXPECT_EQ(scene.SavedText(), saved);
}

// Each call does the actions not yet done whose frame is at or before the given one, so the four
// calls walk the list in stages and the block is checked between them.
TEST_F(SceneFileTest, ActionsWorkThePanelBeforeTheirFrame) {
  ASSERT_TRUE(Load(Scene(R"(
    "behaviors": [{"class": "FormationBehavior", "name": "form"}],
    "assign": [{"agent": "a", "behavior": "form"}, {"agent": "b", "behavior": "form"}],
    "actions": [
      {"frame": 0, "do": "open", "behavior": "form"},
      {"frame": 0, "do": "pick", "control": 1010, "node": "lead"},
      {"frame": 0, "do": "selectByName", "names": ["a", "b"]},
      {"frame": 0, "do": "press", "control": 1009},
      {"frame": 0, "do": "spinner", "control": 1027, "value": 2.5},
      {"frame": 0, "do": "check", "control": 1030, "on": false},
      {"frame": 0, "do": "color", "control": 1036, "value": [1, 0, 0]},
      {"frame": 4, "do": "selectByName", "names": ["a"]},
      {"frame": 6, "do": "undo"},
      {"frame": 8, "do": "selectByName", "cancel": true},
      {"frame": 9, "do": "delete", "node": "b"},
      {"frame": 9, "do": "close"}])")))
      << error;
  ParameterBlock* form = BlockOf(scene, 0);
  // Does the seven actions at frame 0. Their order counts: the leader is picked and the followers
  // are chosen before control 1009 is pressed, which records an offset row for each follower.
  ASSERT_TRUE(scene.DoActionsUpTo(0, nullptr, error)) << error;
  EXPECT_STREQ(form->ReadNode(1)->NameOfNode(), "lead");
  EXPECT_EQ(form->TableCount(2), 2);
  EXPECT_EQ(form->TableCount(4), 2);  // recorded
  EXPECT_FLOAT_EQ(form->ReadFloat(9), 2.5f);
  EXPECT_EQ(form->ReadInt(14), 0);
  Point3 colour;
  Interval valid;
  form->ReadValue(10, 0, colour, valid);
  EXPECT_EQ(colour, Point3(1, 0, 0));

  // Reaches the selection at frame 4 but not the undo at frame 6.
  ASSERT_TRUE(scene.DoActionsUpTo(5, nullptr, error)) << error;
  EXPECT_EQ(form->TableCount(2), 1);
  EXPECT_EQ(form->TableCount(4), 0);  // a new selection drops the offsets
  // One undo takes back the selection and the dropped offsets together, from 1 and 0 rows to 2 and
  // 2.
  ASSERT_TRUE(scene.DoActionsUpTo(8, nullptr, error)) << error;
  EXPECT_EQ(form->TableCount(2), 2);  // undone; the cancelled dialog changed nothing
  EXPECT_EQ(form->TableCount(4), 2);
  // Deleting the node b also takes it out of the followers table, which goes from 2 entries to 1,
  // and the close leaves no current panel.
  ASSERT_TRUE(scene.DoActionsUpTo(20, nullptr, error)) << error;
  EXPECT_EQ(hostsim::Scene::Current().Find("b"), nullptr);
  EXPECT_EQ(form->TableCount(2), 1);
  EXPECT_EQ(hostsim::HeadlessPanel::Current(), nullptr);
}

// The form that saving writes: parameters are found by ID, and an empty or absent name does not
// matter. A key's time may be given as a tick or as a frame.
TEST_F(SceneFileTest, BlocksFormSetsParametersByID) {
  ASSERT_TRUE(Load(Scene(R"(
    "behaviors": [{"class": "FormationBehavior", "name": "form", "blocks": [{"id": 0, "params": [
      {"id": 1, "name": "", "type": 17, "value": "lead"},
      {"id": 2, "type": 2065, "value": ["a", null]},
      {"id": 4, "type": 2051, "value": [[1, 0, 0], [1, 0, 0]]},
      {"id": 7, "type": 2051, "value": [[-3, 1, 0], [-3, -1, 0]]},
      {"id": 9, "type": 0, "value": 4, "keys": [{"tick": 0, "value": 4}, {"frame": 2, "value": 6}]}]}]}])")))
      << error;
  ParameterBlock* form = BlockOf(scene, 0);
  EXPECT_STREQ(form->ReadNode(1)->NameOfNode(), "lead");
  EXPECT_EQ(form->TableCount(2), 2);
  // A null in a node table holds its place: the count stays 2, so rows in the other tables still
  // line up with their followers.
  EXPECT_EQ(form->ReadNode(2, 0, 1), nullptr);
  Point3 row;
  Interval valid;
  form->ReadValue(7, 0, row, valid, 1);
  EXPECT_EQ(row, Point3(-3, -1, 0));
  // The keys are 4 at tick 0 and 6 at frame 2, so one frame in, at tick 160, the value is 5.
  EXPECT_FLOAT_EQ(form->ReadFloat(9, kFrame), 5.0f);
}

// The run of spaces lies between JSON tokens, so parsing drops it; the list is broken up because
// its two strings are too wide for one line. Its elements are indented by 4, and the text must
// parse back to an equal value.
TEST(SceneFilePretty, KeepsShortValuesOnOneLine) {
  const SceneJson v =
      SceneJson::parse(R"({"a": [1, 2.5, 3], "b": {"c": "d"}, "long": [)" + std::string(60, ' ') +
                       R"("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
                                       "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy"]})");
  const std::string text = hostsim::PrettyJson(v);
  EXPECT_NE(text.find("\"a\": [1, 2.5, 3]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"b\": {\"c\": \"d\"}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"long\": [\n    \"xxx"), std::string::npos) << text;
  EXPECT_EQ(SceneJson::parse(text), v);
}

// What a plug-in changes in the process while it loads (the handling of SIGINT and SIGTERM, the
// working folder) is put back before the scene goes on, and a note says so: a run keeps its own.
TEST(SceneFilePlugins, WhatAPluginChangesInTheProcessWhileLoadingIsPutBack) {
  namespace fs = std::filesystem;
  struct Case {
    const char* plugin;
    const char* note;
  };
  // Each note is a part of the whole message. The second stops before the old folder, since that
  // path differs from one machine to another.
  const Case cases[] = {
      {"IgnoresInterrupts", "the handling of SIGTERM (ignored, was the default)"},
      {"ChangesFolder", "the working folder (/, was "},
  };
  const fs::path cwd = fs::current_path();
  // The runner's own signal handling is kept here, to be given back after each case.
  struct sigaction intWas {
  }, termWas{};
  sigaction(SIGINT, nullptr, &intWas);
  sigaction(SIGTERM, nullptr, &termWas);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    // The folder holds just Formation and the one plug-in under test, each with its .str file, so
    // exactly one note can be expected.
    const fs::path folder = FreshTestFolder("sim");
    std::string lower = c.plugin;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const fs::path& from :
         {fs::path(VORN_PLUGIN_DIR) / "Formation.dlo", fs::path(VORN_PLUGIN_DIR) / "formation.str",
          fs::path(VORN_VALIDATE_PLUGIN_DIR) / (std::string(c.plugin) + ".dlo"),
          fs::path(VORN_VALIDATE_PLUGIN_DIR) / (lower + ".str")})
      fs::copy_file(from, folder / from.filename());
    // Both signals start from the default, so that the note's words about the default hold and the
    // checks after the load have a known value, however the runner was started.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    {
      // The inner block ends the scene before its plug-in folder is removed below.
      LoadedScene scene;
      std::string error;
      ASSERT_TRUE(scene.Load("test.json",
                             Scene(R"("behaviors": [{"class": "FormationBehavior", "name": "f"}],
                                      "assign": [{"agent": "a", "behavior": "f"}])"),
                             error, folder.string()))
          << error;
      struct sigaction intIs {
      }, termIs{};
      sigaction(SIGINT, nullptr, &intIs);
      sigaction(SIGTERM, nullptr, &termIs);
      EXPECT_EQ(intIs.sa_handler, SIG_DFL);
      EXPECT_EQ(termIs.sa_handler, SIG_DFL);
      EXPECT_EQ(fs::current_path(), cwd);
      ASSERT_EQ(scene.Notes().size(), 1u);
      const std::string& note = scene.Notes()[0];
      // Position 0, not just found: the note must begin with the plug-in's full path.
      EXPECT_EQ(
          note.find((folder / (std::string(c.plugin) + ".dlo")).string() + ": loading it changed "),
          0u)
          << note;
      EXPECT_NE(note.find(c.note), std::string::npos) << note;
      EXPECT_NE(note.find("; the host put it back"), std::string::npos) << note;
    }
    // Whatever the load left, this test's process goes on as it was.
    fs::current_path(cwd);
    sigaction(SIGINT, &intWas, nullptr);
    sigaction(SIGTERM, &termWas, nullptr);
    fs::remove_all(folder);
  }
}

}  // namespace

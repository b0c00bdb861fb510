// A formation or pursuit set up wrong runs to the end (exit 0) but says so: one
// warning a mistake on standard error and in the report, naming the file, the
// behavior, the agents and what to do; the picture's outcome lists the
// followers that never had a place, and the report names the leader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool/tool_fixture.h"

namespace {

// Five followers of "box" behind "lead", and "hunter" after "lead"; `actions` set it up.
std::string Scene(const std::string& actions, const std::string& huntParams) {
  // The leader covers 40 units in 40 frames, one unit a frame. That is below the followers' speed
  // limit of 2 and the hunter's 1.5, so no agent here is too slow to keep up.
  std::string nodes =
      R"({"name": "lead", "keys": [{"frame": 0}, {"frame": 40, "position": [40, 0, 0]}]})";
  // Each entry added here ends in a comma. That is valid JSON only because the hunter's entry is
  // always placed after them in the returned text.
  std::string assign;
  for (int i = 0; i < 5; ++i) {
    const std::string n = "f" + std::to_string(i);
    // The y positions run from 2 * 0 - 4 = -4 for f0 to 2 * 4 - 4 = 4 for f4, so the five start in
    // a column two units apart, at x = -5.
    nodes += R"(, {"name": ")" + n + R"(", "position": [-5, )" + std::to_string(2 * i - 4) +
             R"(, 0], "agent": {"speedLimit": 2, "accelLimit": 0.2}})";
    assign += R"({"agent": ")" + n + R"(", "behavior": "box"}, )";
  }
  nodes +=
      R"(, {"name": "hunter", "position": [20, 20, 0], "agent": {"speedLimit": 1.5, "accelLimit": 0.1}})";
  // huntParams lands between the braces of "params", so an empty string leaves a pursuit with no
  // parameters set. The actions land between square brackets, so the joined pieces must not end in
  // a comma.
  return R"({"frames": {"start": 0, "end": 40}, "nodes": [)" + nodes +
         R"(], "behaviors": [{"class": "FormationBehavior", "name": "box"},
            {"class": "PursuitBehavior", "name": "hunt", "params": {)" +
         huntParams + R"(}}], "assign": [)" + assign +
         R"({"agent": "hunter", "behavior": "hunt"}], "actions": [)" + actions + "]}";
}

// The pieces below are joined into the action list in the order a user would work. Each ends in a
// comma, except kClose, so kClose comes last or is followed by text that starts with a comma.
const std::string kOpen = R"({"frame": 0, "do": "open", "behavior": "box"}, )";
const std::string kLeader = R"({"frame": 0, "do": "pick", "control": 1010, "node": "lead"}, )";
const std::string kSelectAll =
    R"({"frame": 0, "do": "selectByName", "names": ["f0", "f1", "f2", "f3", "f4"]}, )";
const std::string kRecord = R"({"frame": 0, "do": "press", "control": 1009}, )";
// It has no trailing comma because it ends the list. Cases with later frames append text that
// begins with one.
const std::string kClose = R"({"frame": 0, "do": "close"})";
const std::string kTarget = R"("target": "lead")";

// This tip starts in the middle of a sentence: a case puts the frame and the quoted agents in
// front of it, as in: frame 0: "f0", "f1", "f2", "f3" use formation "box".
const char* kPickTip =
    "use formation \"box\" but are not among its followers, so they stand still: choose all of "
    "its followers at once with select by name (control 1003; a select by name or a follower "
    "pick, control 1004, replaces the list), then press Record (1009)";
const char* kRecordTip = "so they stand still: press Record (1009) after choosing the followers";
// Unlike the other two tips, this one holds the whole message after the frame, with all five
// followers written out, so it fits only a scene where none of them has a leader.
const char* kLeaderTip =
    "formation \"box\" has no leader, so \"f0\", \"f1\", \"f2\", \"f3\", \"f4\" stand still: open "
    "its panel and pick the leader (control 1010)";

// Each case runs one scene and compares four things with its two lists: standard error, the
// report's warnings, the report's followers and the outcome text in the picture. The exit code
// must be 0 even where the setup is wrong.
TEST_F(ToolTest, SetupMistakesAreWarnedOnceEachAndTheRunStillEnds) {
  struct Case {
    const char* name;
    std::string scene;
    // The order matters, since the lines are compared one by one. In the case without a leader,
    // the leader warning comes before the one about places.
    std::vector<std::string> warnings;   // after "FILE: "
    // A follower that had a place and lost it later does not belong here. The last case breaks the
    // formation at frame 20, after places were recorded at frame 0, so its list is empty although
    // it expects a warning.
    std::vector<std::string> placeless;  // the picture's outcome: followers never placed
  };
  // The first case is the control: a right setup must leave standard error empty. The other cases
  // each leave out, replace or delay one step of it.
  const std::vector<Case> cases = {
      {"set up right", Scene(kOpen + kLeader + kSelectAll + kRecord + kClose, kTarget), {}, {}},
      {"a follower pick after a select by name replaced the list",
       Scene(kOpen + kLeader + kSelectAll +
                 R"({"frame": 0, "do": "pick", "control": 1004, "node": "f4"}, )" + kRecord +
                 kClose,
             kTarget),
       {"frame 0: \"f0\", \"f1\", \"f2\", \"f3\" " + std::string(kPickTip)},
       {"f0", "f1", "f2", "f3"}},
      {"no leader picked",
       Scene(kOpen + kSelectAll + kRecord + kClose, kTarget),
       {"frame 0: " + std::string(kLeaderTip),
        "frame 0: formation \"box\" has followers but no recorded place for \"f0\", \"f1\", "
        "\"f2\", \"f3\", \"f4\", " +
            std::string(kRecordTip)},
       {"f0", "f1", "f2", "f3", "f4"}},
      {"Record never pressed",
       Scene(kOpen + kLeader + kSelectAll + kClose, kTarget),
       {"frame 0: formation \"box\" has followers but no recorded place for \"f0\", \"f1\", "
        "\"f2\", \"f3\", \"f4\", " +
        std::string(kRecordTip)},
       {"f0", "f1", "f2", "f3", "f4"}},
      {"a pursuit without a target",
       Scene(kOpen + kLeader + kSelectAll + kRecord + kClose, ""),
       {"frame 0: pursuit \"hunt\" has no target, so \"hunter\" do not steer: set \"target\" in "
        "its params, or pick one on its panel (control 1004)"},
       {}},
      {"a mistake still there after later frames' actions is told once, at its first frame",
       Scene(kOpen + kLeader + kSelectAll + kClose +
                 R"(, {"frame": 10, "do": "open", "behavior": "box"},
                     {"frame": 10, "do": "close"},
                     {"frame": 20, "do": "open", "behavior": "box"},
                     {"frame": 20, "do": "close"})",
             kTarget),
       {"frame 0: formation \"box\" has followers but no recorded place for \"f0\", \"f1\", "
        "\"f2\", \"f3\", \"f4\", " +
        std::string(kRecordTip)},
       {"f0", "f1", "f2", "f3", "f4"}},
      {"a later action breaks it, and the mistake is told at its frame",
       Scene(kOpen + kLeader + kSelectAll + kRecord + kClose +
                 R"(, {"frame": 20, "do": "open", "behavior": "box"},
                     {"frame": 20, "do": "pick", "control": 1004, "node": "f1"},
                     {"frame": 20, "do": "close"})",
             kTarget),
       {"frame 20: \"f0\", \"f2\", \"f3\", \"f4\" " + std::string(kPickTip)},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same name is used for each case, so the file is overwritten, and the outputs take their
    // names from it: box.report.json and box.svg.
    const std::string file = Write("box.json", c.scene);
    const fs::path out = dir / "out";
    const ToolRun r = Run("run " + file + " --out " + out.string());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The whole of standard error is built and compared, not searched. A warning repeated at a
    // later frame, or one more than expected, therefore fails the case.
    std::string expectedErr;
    for (const std::string& w : c.warnings) expectedErr += "warning: " + file + ": " + w + "\n";
    EXPECT_EQ(r.err, expectedErr);

    const auto report = nlohmann::json::parse(ReadFile(out / "box.report.json"));
    std::vector<std::string> reported = report.at("warnings");
    // This has to stop the test on a mismatch, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(reported.size(), c.warnings.size());
    for (size_t i = 0; i < reported.size(); ++i)
      EXPECT_EQ(reported[i], file + ": " + c.warnings[i]);
    // The report names the leader whether or not a place was ever measured.
    for (const auto& f : report.at("followers")) {
      // An unpicked leader is reported as an empty string, not as a missing field; at() would
      // throw if the field were absent.
      const std::string leader = f.at("leader");
      EXPECT_EQ(leader, c.name == std::string("no leader picked") ? "" : "lead");
    }

    const std::string svg = ReadFile(out / "box.svg");
    for (int i = 0; i < 5; ++i) {
      const std::string f = "f" + std::to_string(i);
      const bool never = std::find(c.placeless.begin(), c.placeless.end(), f) != c.placeless.end();
      // The followers are expected in the order the scene assigns them, so index i must be agent
      // "f" + i. The check on "agent" guards that before hadPlace is judged.
      const auto& entry = report.at("followers").at(i);
      EXPECT_EQ(entry.at("agent"), f);
      EXPECT_EQ(entry.at("hadPlace"), !never) << f;
    }
    if (!c.placeless.empty()) {
      std::string names;
      for (const std::string& n : c.placeless) names += (names.empty() ? "" : ", ") + n;
      // Five is the number of followers in Scene. With f0 to f3 placeless the picture says "never
      // had a place: f0, f1, f2, f3"; with all five it says "box: no place for f0, f1, f2, f3,
      // f4".
      const bool anyPlaced = c.placeless.size() < 5;
      const std::string line =
          anyPlaced ? "never had a place: " + names : "box: no place for " + names;
      EXPECT_NE(svg.find(line), std::string::npos) << line;
    } else {
      EXPECT_EQ(svg.find("never had a place"), std::string::npos);
    }
    // Without this, a case whose run wrote nothing could pass on the files of the case before it.
    fs::remove_all(out);
  }
}

// A refused node is a note, not an error: the run goes on and ends with 0. The paths count from
// zero, so the selection is action 2 with "lead" at names index 1, and the refused pick is action
// 4.
TEST_F(ToolTest, RefusedPicksAndSelectionsSayWhereAndWhy) {
  const std::string file = Write(
      "notes.json", Scene(kOpen + kLeader +
                              R"({"frame": 0, "do": "selectByName", "names": ["f0", "lead", "f1"]},
                   {"frame": 0, "do": "press", "control": 1009},
                   {"frame": 0, "do": "pick", "control": 1004, "node": "lead"}, )" +
                              kClose,
                          kTarget));
  const ToolRun r = Run("run " + file + " --out " + (dir / "out").string());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Notes are searched for, not compared whole, because this scene also draws the warning about
  // f2, f3 and f4 that is checked at the end.
  EXPECT_NE(r.err.find("note: " + file +
                       ": /actions/2/names/1: \"lead\" was left out of the selection: not an "
                       "agent\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("note: " + file +
                       ": /actions/4/node: the panel did not take \"lead\" on control 1004: not "
                       "an agent\n"),
            std::string::npos)
      << r.err;
  // Only the agents of the selection were taken.
  EXPECT_NE(r.err.find("\"f2\", \"f3\", \"f4\" use formation \"box\""), std::string::npos) << r.err;
}

}  // namespace

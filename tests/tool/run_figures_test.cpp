// The numbers over time that a run writes: the distances table, the report's
// figures drawn from it, the short summary of a big formation, the window of
// frames written (--write-frames) against the frames run (--frames), and the
// scene saved as its panel actions left it (--save-recorded).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool/tool_fixture.h"

namespace {

using nlohmann::json;

// One row of NAME.distances.csv.
struct DistanceRow {
  // One parsed line of the table, in the order of its columns: frame, agent, behavior, kind,
  // distance.
  int frame = 0;
  std::string agent, behavior, kind;
  // False when the distance field is empty; distance then keeps its 0.0. Since 0.0 is also a real
  // distance (an agent exactly on its target), callers must look at this flag before they use the
  // number.
  bool measured = false;
  double distance = 0.0;
};

// Reads the whole table into memory, handing the first line back through `header` and the rest as
// rows in file order. Fields are split at plain commas with no quoting, so scenes tested with it
// must use names without commas.
std::vector<DistanceRow> ReadDistances(const fs::path& p, std::string& header) {
  std::istringstream in(ReadFile(p));
  std::getline(in, header);
  std::vector<DistanceRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    DistanceRow r;
    std::string frame, distance;
    std::getline(l, frame, ',');
    std::getline(l, r.agent, ',');
    std::getline(l, r.behavior, ',');
    std::getline(l, r.kind, ',');
    // The last field is read to the end of the line. When the line ends in a comma nothing is left
    // to read and the string stays empty, which is how an unmeasured row is told apart from a
    // distance of 0.
    std::getline(l, distance);
    // std::stoi and std::stod throw on text that isn't a number, so a malformed row fails the test
    // instead of being skipped.
    r.frame = std::stoi(frame);
    r.measured = !distance.empty();
    if (r.measured) r.distance = std::stod(distance);
    rows.push_back(r);
  }
  return rows;
}

// A leader that turns a corner at frame 40, its followers, and a pursuer that reaches it.
std::string CornerScene(int followers) {
  // The leader moves 40 units along x in the first 40 frames, then 40 along y while turning 90
  // degrees. The other nodes are appended with a leading comma, which relies on this entry coming
  // first.
  std::string nodes =
      R"({"name": "lead", "keys": [{"frame": 0}, {"frame": 40, "position": [40, 0, 0]},
          {"frame": 80, "position": [40, 40, 0], "rotation": [0, 0, 90]}]})";
  std::string assign, names;
  for (int i = 0; i < followers; ++i) {
    // Followers alternate sides and step back in pairs: w0 stands at (-3, -3), w1 at (-3, 4), w2
    // at (-5, -5), w3 at (-5, 6). No two share a starting point.
    const std::string n = "w" + std::to_string(i);
    nodes += R"(, {"name": ")" + n + R"(", "position": [)" + std::to_string(-3 - 2 * (i / 2)) +
             ", " + std::to_string(i % 2 ? 3 + i : -3 - i) +
             R"(, 0], "agent": {"speedLimit": 1.5, "accelLimit": 0.1}})";
    // Each entry ends in a comma because the pursuer's assignment always follows it. The list of
    // names has nothing after it, so there the comma goes before every name but the first.
    assign += R"({"agent": ")" + n + R"(", "behavior": "wedge"}, )";
    names += (i ? ", \"" : "\"") + n + "\"";
  }
  // Level with the leader's start and 20 units to its side, which gives the tests a known distance
  // on frame 0.
  nodes +=
      R"(, {"name": "p", "position": [0, -20, 0], "agent": {"speedLimit": 2, "accelLimit": 0.2}})";
  // The frame 0 actions work as a sequence: the panel of "wedge" is opened, the leader picked, the
  // followers selected by name, the button pressed, the panel closed. Other tests find the "pick"
  // and "close" actions by their exact text to cut or replace them. If the spacing or order here
  // changes, find returns npos and their replace or erase throws std::out_of_range, so change both
  // together.
  return R"({"name": "corner", "frames": {"start": 0, "end": 80}, "nodes": [)" + nodes +
         R"(], "behaviors": [{"class": "FormationBehavior", "name": "wedge"},
            {"class": "PursuitBehavior", "name": "chase", "params": {"target": "lead"}}],
          "assign": [)" +
         assign + R"({"agent": "p", "behavior": "chase"}],
          "actions": [{"frame": 0, "do": "open", "behavior": "wedge"},
            {"frame": 0, "do": "pick", "control": 1010, "node": "lead"},
            {"frame": 0, "do": "selectByName", "names": [)" +
         names + R"(]},
            {"frame": 0, "do": "press", "control": 1009},
            {"frame": 0, "do": "close"}]})";
}

// Works out every figure again from the table and compares it with the JSON report, so the two
// outputs check each other. The text on standard output is then checked for the same numbers.
TEST_F(ToolTest, DistancesTableAndReportFiguresAgree) {
  const std::string file = Write("corner.json", CornerScene(3));
  const fs::path out = dir / "out";
  const ToolRun r = Run("run " + file + " --out " + out.string());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string header;
  const std::vector<DistanceRow> rows = ReadDistances(out / "corner.distances.csv", header);
  EXPECT_EQ(header, "frame,agent,behavior,kind,distance");
  ASSERT_EQ(rows.size(), 81u * 4);  // every frame, three followers and the pursuer
  // The pursuer starts 20 units from its target.
  EXPECT_EQ(rows[3].agent, "p");
  // Rows go frame by frame, with the agents in the order they are assigned. Index 3 is therefore
  // the pursuer on frame 0, after w0, w1 and w2.
  EXPECT_EQ(rows[3].kind, "target");
  EXPECT_DOUBLE_EQ(rows[3].distance, 20.0);
  // Holds pointers into `rows`, which stays valid because that vector is const and outlives the
  // map.
  std::map<std::string, std::vector<const DistanceRow*>> byAgent;
  for (const DistanceRow& row : rows) {
    ASSERT_TRUE(row.measured) << row.frame << " " << row.agent;
    byAgent[row.agent].push_back(&row);
  }

  const json report = json::parse(ReadFile(out / "corner.report.json"));
  for (const json& f : report.at("followers")) {
    SCOPED_TRACE(f.at("agent").get<std::string>());
    const auto& series = byAgent.at(f.at("agent"));
    EXPECT_EQ(series.front()->kind, "place");
    double max = -1, sum = 0;
    int maxFrame = -1, within = 0, samples = 0;
    for (const DistanceRow* row : series) {
      // The report's follower figures start at frame 30, so of the 81 rows 51 are sampled. The end
      // distance below needs no such limit, as it is just the last row.
      if (row->frame < 30) continue;  // settling in
      ++samples;
      sum += row->distance;
      within += row->distance <= 1.0;
      // The strict comparison keeps the earliest frame when the largest distance occurs more than
      // once; the report's maxFrame has to break ties the same way.
      if (row->distance > max) {
        max = row->distance;
        maxFrame = row->frame;
      }
    }
    EXPECT_EQ(f.at("samples"), samples);
    EXPECT_NEAR(f.at("meanDistance"), sum / samples, 1e-5);
    EXPECT_NEAR(f.at("maxDistance"), max, 1e-5);
    EXPECT_EQ(f.at("maxFrame"), maxFrame);
    EXPECT_NEAR(f.at("endDistance"), series.back()->distance, 1e-5);
    EXPECT_NEAR(f.at("shareWithin1"), static_cast<double>(within) / samples, 1e-12);
    EXPECT_EQ(f.at("hadPlace"), true);
  }
  // The followers fall behind at the corner: that is where their largest distance lies.
  EXPECT_GT(report.at("followers").at(0).at("maxFrame").get<int>(), 40);

  // Pursuers are judged over the whole run, without the 30 frames that followers are given.
  const json& p = report.at("pursuers").at(0);
  const auto& series = byAgent.at("p");
  int within = 0, first = -1;
  double farthestAfter = 0;
  for (const DistanceRow* row : series) {
    if (row->distance <= 1.0) {
      ++within;
      if (first < 0) first = row->frame;
    }
    // Counts from the first frame within 1 unit, that frame included. For distances 3, 0.8, 1.4
    // the first is the second row, one frame is within, and the farthest after is 1.4, so
    // stayedWithin1 is false.
    if (first >= 0) farthestAfter = std::max(farthestAfter, row->distance);
  }
  // Stops here if the pursuer never came close: `first` would still be -1 and farthestAfter 0, and
  // the comparisons below would mean nothing.
  ASSERT_GE(first, 0) << "the pursuer should reach its target in this scene";
  EXPECT_EQ(p.at("firstFrameWithin1"), first);
  EXPECT_EQ(p.at("framesWithin1"), within);
  EXPECT_EQ(p.at("stayedWithin1"), farthestAfter <= 1.0);
  EXPECT_NEAR(p.at("farthestAfterWithin1"), farthestAfter, 1e-5);
  // The text says the same in a line each.
  EXPECT_NE(r.out.find("  follower              mean       max  at frame       end  within 1\n"),
            std::string::npos)
      << r.out;
  // The wording after the count depends on whether the pursuer stayed within, so the expected text
  // is chosen by the report's own flag.
  EXPECT_NE(r.out.find(std::to_string(within) +
                       (p.at("stayedWithin1") ? ", stayed within" : ", then up to ")),
            std::string::npos)
      << r.out;
}

// "hunter" (at 20, 20) and "hound" (at 20, 10) pursue `target`: "hunter" itself, or "decoy",
// a plain node at `decoyAt` keyed to `decoyEnd` at frame 40.
std::string HuntScene(const std::string& target, const std::string& decoyAt,
                      const std::string& decoyEnd) {
  // The positions are pasted in as JSON text, so callers pass arrays such as "[20, 20, 0]". The
  // hound starts 10 units from the hunter and has another node as its target in every case, which
  // makes it the control against which the hunter's special cases are seen.
  return R"({"name": "hunt", "frames": {"start": 0, "end": 40}, "nodes": [
      {"name": "decoy", "keys": [{"frame": 0, "position": )" +
         decoyAt + R"(}, {"frame": 40, "position": )" + decoyEnd + R"(}]},
      {"name": "hunter", "position": [20, 20, 0], "agent": {"speedLimit": 1.5, "accelLimit": 0.1}},
      {"name": "hound", "position": [20, 10, 0], "agent": {"speedLimit": 1.5, "accelLimit": 0.1}}],
    "behaviors": [{"class": "PursuitBehavior", "name": "chase", "params": {"target": ")" +
         target + R"("}}],
    "assign": [{"agent": "hunter", "behavior": "chase"},
      {"agent": "hound", "behavior": "chase"}]})";
}

// A pursuer whose target is its own agent, or that starts on its target, has no target to close
// on: it is warned of, and its figures leave out those frames instead of counting it within 1
// unit from frame 0 on; the other pursuer of the same pursuit is measured as ever.
TEST_F(ToolTest, PursuersWithNoTargetToCloseOnAreNotCountedWithin) {
  const std::string onIt =
      "warning: FILE: frame 0: \"hunter\" stand on \"decoy\", the target of pursuit \"chase\", so "
      "they have no target to close on until it moves off them: start them apart (the nodes' "
      "\"position\" or \"keys\")\n";
  // One starting situation of the hunter and what the warnings, the table, the report and the text
  // should each say of it.
  struct Case {
    const char* name;
    std::string scene;
    std::string warnings;  // FILE for the scene file
    // A null here means the report must leave the key out altogether, not write it as null.
    json nothingToCloseOn;
    bool measured;    // the hunter's distances are written
    // Tells the check below to skip the hunter's leading rows of distance 0. It is false for the
    // case half a unit away, where frame 0 counts as within.
    bool onAtStart;   // its figures start at its first frame off its target
    std::string row;  // the hunter's row of the text, from its figures on
  };
  const std::vector<Case> cases = {
      {"its own agent as its target", HuntScene("hunter", "[0, 0, 0]", "[0, 0, 0]"),
       "warning: FILE: frame 0: pursuit \"chase\" has its own agent \"hunter\" as its target, so "
       "\"hunter\" has no target to close on and does not steer: set \"target\" in its params to "
       "another node, or pick one on its panel (control 1004)\n",
       "ownAgent", false, false, "no target to close on: it was its own target\n"},
      {"on a target at rest", HuntScene("decoy", "[20, 20, 0]", "[20, 20, 0]"), onIt, "onTarget",
       true, true, "no target to close on: it stood on its target from the first frame\n"},
      {"on a target that moves off", HuntScene("decoy", "[20, 20, 0]", "[50, 20, 0]"), onIt,
       nullptr, true, true, "frame "},
      {"within 1 unit, not on it", HuntScene("decoy", "[20.5, 20, 0]", "[20.5, 20, 0]"), "",
       nullptr, true, false, "frame 0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Write("hunt.json", c.scene);
    const fs::path out = dir / "out";
    const ToolRun r = Run("run " + file + " --out " + out.string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string warnings = c.warnings;
    // Each expected warning names the scene file once, so one replacement is enough. The case with
    // no warning skips this and requires standard error to be empty.
    if (const size_t at = warnings.find("FILE"); at != std::string::npos)
      warnings.replace(at, 4, file);
    EXPECT_EQ(r.err, warnings);

    std::string header;
    std::map<std::string, std::vector<DistanceRow>> byAgent;
    for (const DistanceRow& row : ReadDistances(out / "hunt.distances.csv", header))
      byAgent[row.agent].push_back(row);
    const json report = json::parse(ReadFile(out / "hunt.report.json"));
    for (const json& p : report.at("pursuers")) {
      const std::string agent = p.at("agent");
      SCOPED_TRACE(agent);
      const bool hunter = agent == "hunter";
      EXPECT_EQ(p.at("target"),
                c.scene.find(R"("target": "hunter")") != std::string::npos ? "hunter" : "decoy");
      // value() gives null both for a missing key and for one written as null, so this can't tell
      // them apart; the contains() check that follows does.
      EXPECT_EQ(p.value("nothingToCloseOn", json()), hunter ? c.nothingToCloseOn : json());
      if (!hunter || c.nothingToCloseOn.is_null()) {
        EXPECT_FALSE(p.contains("nothingToCloseOn"));
      }
      // The figures from the CSV, the frames on its target from the start left out.
      const auto& series = byAgent.at(agent);
      ASSERT_EQ(series.size(), 41u);
      // True while the hunter has been at distance 0 in every row so far. Once it drops to false
      // it stays false, so a later return to distance 0 is counted like any other frame. If every
      // row is 0, nothing is counted and the closest distance stays -1, which stands for the nulls
      // expected in the report.
      bool on = hunter && c.onAtStart;
      int first = -1, within = 0, closestFrame = -1;
      double closest = -1;
      for (const DistanceRow& row : series) {
        EXPECT_EQ(row.measured, !hunter || c.measured) << row.frame;
        if (!row.measured) continue;
        on = on && row.distance == 0.0;
        if (on) continue;
        if (row.distance <= 1.0) {
          ++within;
          if (first < 0) first = row.frame;
        }
        // The strict comparison keeps the first frame at the smallest distance, as closestFrame
        // expects.
        if (closest < 0 || row.distance < closest) {
          closest = row.distance;
          closestFrame = row.frame;
        }
      }
      // -1 means no such frame was found, for which the report has null instead of a number.
      EXPECT_EQ(p.at("firstFrameWithin1"), first < 0 ? json() : json(first));
      EXPECT_EQ(p.at("framesWithin1"), within);
      EXPECT_EQ(p.at("closestFrame"), closestFrame < 0 ? json() : json(closestFrame));
      if (closest < 0) {
        EXPECT_TRUE(p.at("closestApproach").is_null());
        EXPECT_TRUE(p.at("stayedWithin1").is_null());
      } else {
        EXPECT_NEAR(p.at("closestApproach").get<double>(), closest, 1e-5);
      }
      // Applies to the target that moves off. The hunter must still be within 1 unit on some frame
      // after the first, so `first` is neither 0, when it stood on its target, nor -1.
      if (hunter && c.onAtStart && c.nothingToCloseOn.is_null()) {
        EXPECT_GT(first, 0) << "its first frame off its target should be counted";
      }
    }
    // The leading newline and indent tie the match to the start of the hunter's row, and the
    // padding to the column where its figures begin.
    EXPECT_NE(r.out.find("\n  hunter            " + c.row), std::string::npos) << r.out;
    // Every case writes to the same folder, so it is emptied before the next one to keep an old
    // file from being read as a new result.
    fs::remove_all(out);
  }
}

// A distance too large for a float is an empty field, as where nothing was measured: never a
// word that a reader of the table would take for text.
TEST_F(ToolTest, ADistanceTooLargeForAFloatIsAnEmptyField) {
  // 1e20 fits in a float, but its square, 1e40, is past the largest float of about 3.4e38. The
  // square of 1e18 is 1e36 and still fits, so the two cases lie on either side of the limit.
  const struct {
    const char* name;
    const char* decoy;  // where the pursuers' target stands
    bool empty;
  } cases[] = {
      {"its square past a float's range", "[1e20, 0, 0]", true},
      {"large but measured", "[1e18, 0, 0]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Write("hunt.json", HuntScene("decoy", c.decoy, c.decoy));
    const fs::path out = dir / "out";
    const ToolRun r = Run("run " + file + " --out " + out.string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string table = ReadFile(out / "hunt.distances.csv");
    // These search the whole table, header included, which works as no agent, behavior or kind in
    // this scene contains either word.
    EXPECT_EQ(table.find("null"), std::string::npos);
    EXPECT_EQ(table.find("inf"), std::string::npos);
    std::string header;
    const std::vector<DistanceRow> rows = ReadDistances(out / "hunt.distances.csv", header);
    ASSERT_EQ(rows.size(), 41u * 2);
    for (const DistanceRow& row : rows) {
      EXPECT_EQ(row.measured, !c.empty) << row.frame << " " << row.agent;
      if (row.measured) {
        // The pursuers' own positions, tens of units, don't matter at this size. Floats near 1e18
        // lie about 7e10 apart, so the tolerance of 1e12 allows for a few steps of rounding.
        EXPECT_NEAR(row.distance, 1e18, 1e12) << row.frame << " " << row.agent;
      }
    }
    fs::remove_all(out);
  }
}

// An agent deleted during the run has no distance from the frame of its deletion on, in the
// table and in the report's figures, follower and pursuer alike; the others go on being measured.
TEST_F(ToolTest, ADeletedAgentHasNoDistanceAfterItsDeletion) {
  // Must match the frame number written out in the two delete actions below.
  constexpr int kGone = 50;
  std::string scene = CornerScene(3);
  // The exact tail of the text that CornerScene returns. The deletions go in after the panel is
  // closed.
  const std::string close = R"({"frame": 0, "do": "close"}]})";
  scene.replace(scene.find(close), close.size(),
                R"({"frame": 0, "do": "close"},
                   {"frame": 50, "do": "delete", "node": "w1"},
                   {"frame": 50, "do": "delete", "node": "p"}]})");
  const std::string file = Write("gone.json", scene);
  const fs::path out = dir / "out";
  const ToolRun r = Run("run " + file + " --out " + out.string());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string header;
  std::map<std::string, std::vector<DistanceRow>> byAgent;
  for (const DistanceRow& row : ReadDistances(out / "corner.distances.csv", header))
    byAgent[row.agent].push_back(row);
  ASSERT_EQ(byAgent.size(), 4u);
  for (const auto& [agent, series] : byAgent) {
    SCOPED_TRACE(agent);
    // A deleted agent keeps its row on every frame, with an empty distance, so the length of a
    // series doesn't depend on deletions.
    ASSERT_EQ(series.size(), 81u);
    const bool deleted = agent == "w1" || agent == "p";
    for (const DistanceRow& row : series)
      EXPECT_EQ(row.measured, !deleted || row.frame < kGone) << row.frame;
  }

  const json report = json::parse(ReadFile(out / "corner.report.json"));
  const json& w1 = report.at("followers").at(1);
  ASSERT_EQ(w1.at("agent"), "w1");
  double sum = 0, max = -1;
  int maxFrame = -1;
  for (const DistanceRow& row : byAgent.at("w1")) {
    // Leaves frames 30 to 49, which are 20 samples, where a follower that lives to the end has 51.
    if (row.frame < 30 || row.frame >= kGone) continue;
    sum += row.distance;
    if (row.distance > max) {
      max = row.distance;
      maxFrame = row.frame;
    }
  }
  EXPECT_EQ(w1.at("samples"), kGone - 30);
  EXPECT_NEAR(w1.at("meanDistance").get<double>(), sum / (kGone - 30), 1e-5);
  EXPECT_NEAR(w1.at("maxDistance").get<double>(), max, 1e-5);
  EXPECT_EQ(w1.at("maxFrame"), maxFrame);
  // The last frame has no distance for w1, and the report says so with null instead of giving the
  // last one measured.
  EXPECT_TRUE(w1.at("endDistance").is_null());
  EXPECT_EQ(report.at("followers").at(0).at("samples"), 81 - 30);

  const json& p = report.at("pursuers").at(0);
  double closest = -1;
  int closestFrame = -1, within = 0;
  for (const DistanceRow& row : byAgent.at("p")) {
    // A pursuer has no settling time, so frames 0 to 49 all count.
    if (row.frame >= kGone) continue;
    within += row.distance <= 1.0;
    if (closest < 0 || row.distance < closest) {
      closest = row.distance;
      closestFrame = row.frame;
    }
  }
  EXPECT_NEAR(p.at("closestApproach").get<double>(), closest, 1e-5);
  EXPECT_EQ(p.at("closestFrame"), closestFrame);
  EXPECT_EQ(p.at("framesWithin1"), within);
  EXPECT_EQ(p.at("target"), "lead");
}

// A follower's place is its offset recorded at frame 0 times the leader's transform without its
// scale: about a leader turned by a fixed angle, the leader's position plus the follower's
// starting offset from it, whatever the leader's scale. The table and the report measure that
// place, and the followers steer for it and reach it once the leader stops.
TEST_F(ToolTest, PlacesAboutAScaledLeaderLeaveItsScaleOut) {
  const struct {
    const char* name;
    const char* scale;     // the leader's
    const char* keyScale;  // its scale at frame 40, or ""
  } cases[] = {
      {"unscaled", "[1, 1, 1]", ""},
      {"scaled unevenly", "[2, 0.5, 1]", ""},
      {"scale keyed during the run", "[1, 1, 1]", R"(, "scale": [3, 3, 3])"},
  };
  const std::vector<std::string> followers = {"w0", "w1", "w2"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The leader's rotation has no key, so it stays at 30 degrees while its position, and in one
    // case its scale, changes. That is what lets the expected place be worked out below by plain
    // addition.
    const std::string scene =
        R"({"name": "scaled", "frames": {"start": 0, "end": 100}, "nodes": [
          {"name": "lead", "rotation": [0, 0, 30], "scale": )" +
        std::string(c.scale) + R"(, "keys": [{"frame": 0},
            {"frame": 40, "position": [30, 10, 0])" +
        c.keyScale + R"(}]},
          {"name": "w0", "position": [-4, 3, 0], "agent": {"speedLimit": 1.5, "accelLimit": 0.1}},
          {"name": "w1", "position": [-4, -3, 0], "agent": {"speedLimit": 1.5, "accelLimit": 0.1}},
          {"name": "w2", "position": [-8, 1, 0], "agent": {"speedLimit": 1.5, "accelLimit": 0.1}}],
        "behaviors": [{"class": "FormationBehavior", "name": "wedge"}],
        "assign": [{"agent": "w0", "behavior": "wedge"}, {"agent": "w1", "behavior": "wedge"},
          {"agent": "w2", "behavior": "wedge"}],
        "actions": [{"frame": 0, "do": "open", "behavior": "wedge"},
          {"frame": 0, "do": "pick", "control": 1010, "node": "lead"},
          {"frame": 0, "do": "selectByName", "names": ["w0", "w1", "w2"]},
          {"frame": 0, "do": "press", "control": 1009},
          {"frame": 0, "do": "close"}]})";
    const std::string file = Write("scaled.json", scene);
    const fs::path out = dir / "out";
    const ToolRun r = Run("run " + file + " --out " + out.string());
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // Positions by node and frame, from the table of positions.
    std::map<std::string, std::vector<std::array<double, 3>>> at;
    // Only the first five columns are read: frame, node, x, y, z. The run starts at frame 0 and
    // the rows are in order of frame, so a position's index in its node's list is its frame.
    std::istringstream in(ReadFile(out / "scaled.csv"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream l(line);
      std::string frame, node, x, y, z;
      std::getline(l, frame, ',');
      std::getline(l, node, ',');
      std::getline(l, x, ',');
      std::getline(l, y, ',');
      std::getline(l, z, ',');
      at[node].push_back({std::stod(x), std::stod(y), std::stod(z)});
    }
    std::string header;
    std::map<std::string, std::vector<DistanceRow>> byAgent;
    for (const DistanceRow& row : ReadDistances(out / "scaled.distances.csv", header))
      byAgent[row.agent].push_back(row);
    const json report = json::parse(ReadFile(out / "scaled.report.json"));
    for (size_t i = 0; i < followers.size(); ++i) {
      const std::string& w = followers[i];
      SCOPED_TRACE(w);
      const auto& lead = at.at("lead");
      const auto& me = at.at(w);
      const auto& series = byAgent.at(w);
      ASSERT_EQ(series.size(), 101u);
      double sum = 0, end = 0;
      for (int f = 0; f <= 100; ++f) {
        double d2 = 0;
        for (int k = 0; k < 3; ++k) {
          // With a fixed rotation, turning the offset into the leader's space and back cancels
          // out. For w0, starting at (-4, 3, 0) from a leader at the origin, the place at frame 40
          // is (30 - 4, 10 + 3, 0) = (26, 13, 0). Had the keyed scale of 3 been applied, it would
          // be (18, 19, 0).
          const double place = lead[f][k] + (me[0][k] - lead[0][k]);
          d2 += (me[f][k] - place) * (me[f][k] - place);
        }
        const double d = std::sqrt(d2);
        ASSERT_TRUE(series[f].measured) << f;
        EXPECT_NEAR(series[f].distance, d, 1e-4) << "frame " << f;
        // Frames 30 to 100 make the 71 samples by which the sum is divided below.
        if (f >= 30) sum += d;
        end = d;
      }
      const json& entry = report.at("followers").at(i);
      EXPECT_EQ(entry.at("agent"), w);
      EXPECT_NEAR(entry.at("meanDistance").get<double>(), sum / 71, 1e-4);
      EXPECT_NEAR(entry.at("endDistance").get<double>(), end, 1e-4);
      // The leader stops at frame 40, which leaves the followers 60 frames to catch up.
      EXPECT_LT(end, 0.5) << "the follower should have reached its place";
    }
    fs::remove_all(out);
  }
}

// With 25 followers the text gives totals and the worst few, while the JSON report still lists
// every one, so the expected names are taken from the report.
TEST_F(ToolTest, BigFormationsAreSummarisedOnStandardOutput) {
  const std::string file = Write("corner.json", CornerScene(25));
  const fs::path out = dir / "out";
  const ToolRun r = Run("run " + file + " --out " + out.string() + " --no-display");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("  25 followers, 25 with a place\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mean distance: median "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", 95th percentile "), std::string::npos) << r.out;
  // The five worst by name, and no line for the others.
  const json report = json::parse(ReadFile(out / "corner.report.json"));
  std::vector<std::pair<double, std::string>> means;
  for (const json& f : report.at("followers"))
    means.emplace_back(f.at("meanDistance").get<double>(), f.at("agent").get<std::string>());
  ASSERT_EQ(means.size(), 25u);
  // A stable sort keeps followers with equal means in the report's order, so which five come first
  // is settled even on a tie.
  std::stable_sort(means.begin(), means.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  int lines = 0;
  for (size_t i = 0; i < means.size(); ++i) {
    // The space after the name keeps "w1" from matching the row of "w10".
    const bool shown = r.out.find("\n  " + means[i].second + " ") != std::string::npos;
    EXPECT_EQ(shown, i < 5) << means[i].second;
    lines += shown;
  }
  EXPECT_EQ(lines, 5);
  EXPECT_LT(std::count(r.out.begin(), r.out.end(), '\n'), 20) << r.out;
}

TEST_F(ToolTest, WriteFramesShowsAWindowOfTheWholeRunAndFramesRunsFromTheStart) {
  const std::string file = Write("corner.json", CornerScene(2));
  // Runs the scene with one option into a folder of its own, so that the three results can be
  // compared afterwards. The exit code is checked with EXPECT because ASSERT returns without a
  // value, which a lambda that returns a map can't do.
  auto rowsOf = [&](const std::string& option, const std::string& name) {
    const fs::path out = dir / name;
    const ToolRun r = Run("run " + file + " --out " + out.string() + " " + option);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<int, std::string> pRows;  // the pursuer's row of positions by frame
    std::istringstream in(ReadFile(out / "corner.csv"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      // The commas on both sides match the node's whole name. std::stoi stops at the first comma,
      // so the full line can be given to it to get the frame.
      if (line.find(",p,") != std::string::npos) pRows[std::stoi(line)] = line;
    }
    return pRows;
  };
  const auto whole = rowsOf("", "whole");
  const auto window = rowsOf("--write-frames 50:60", "window");
  const auto cut = rowsOf("--frames 50:60", "cut");
  ASSERT_EQ(window.size(), 11u);
  EXPECT_EQ(window.begin()->first, 50);
  EXPECT_EQ(window.rbegin()->first, 60);
  // Compares the rows as text: limiting what is written must not change what is computed.
  for (const auto& [frame, row] : window) EXPECT_EQ(row, whole.at(frame)) << frame;
  // --frames starts the agents where the scene starts them.
  ASSERT_EQ(cut.size(), 11u);
  // The search starts at index 6, just past "50,p,0", so the cut ends at the comma after x. An x
  // of 0.5 would give "50,p,0.5" and fail. The pursuer is thus still at its starting x on frame
  // 50.
  EXPECT_EQ(cut.at(50).substr(0, cut.at(50).find(",", 6)), "50,p,0");
  EXPECT_NE(cut.at(50), whole.at(50));

  std::string header;
  const auto distances = ReadDistances(dir / "window" / "corner.distances.csv", header);
  ASSERT_EQ(distances.size(), 11u * 3);
  EXPECT_EQ(distances.front().frame, 50);
  EXPECT_EQ(distances.back().frame, 60);
  const json report = json::parse(ReadFile(dir / "window" / "corner.report.json"));
  EXPECT_EQ(report.at("shownFrames"), json({{"start", 50}, {"end", 60}}));
  EXPECT_EQ(report.at("frames"), json({{"start", 0}, {"end", 80}}));
  // The window lies wholly after frame 30, so all its 11 frames are sampled.
  EXPECT_EQ(report.at("followers").at(0).at("samples"), 11);
  const int first = report.at("pursuers").at(0).at("closestFrame");
  EXPECT_TRUE(first >= 50 && first <= 60) << first;
  // The picture's moments lie in the window too.
  const std::string svg = ReadFile(dir / "window" / "corner.svg");
  // ">frame " is 7 characters long, so the number of each label starts 7 past the match.
  for (size_t at = svg.find(">frame "); at != std::string::npos; at = svg.find(">frame ", at + 1)) {
    const int f = std::stoi(svg.substr(at + 7));
    EXPECT_TRUE(f >= 50 && f <= 60) << f;
  }

  // The window has to lie inside the frames that are run; 5 comes before 10, so the command is
  // refused with exit code 2.
  const ToolRun outside =
      Run("run " + file + " --out " + (dir / "x").string() + " --frames 10:40 --write-frames 5:20");
  EXPECT_EQ(outside.exitCode, 2);
  EXPECT_EQ(outside.err,
            "--write-frames 5:20: expected frames A:B with A <= B inside the frames "
            "run 10:40 (" +
                file + ")\n");
}

// The first run saves the scene twice: as its panel actions left it, and as loaded. Running the
// former must give the same trace, which shows that the state saved in it replaces the actions
// taken out.
TEST_F(ToolTest, SaveRecordedRunsToTheSameTraceWithoutThePanelActions) {
  struct Case {
    const char* name;
    std::string command;  // run FILE or demo
    std::string file;     // the scene's text
  };
  const std::string examples = std::string(VORN_SOURCE_DIR) + "/examples/";
  const std::string own = Write("corner.json", CornerScene(3));
  const std::vector<Case> cases = {
      {"formation example", "run " + examples + "formation.json", examples + "formation.json"},
      {"pursuit example", "run " + examples + "pursuit.json", examples + "pursuit.json"},
      {"the demo", "demo", examples + "demo.json"},
      {"a scene of its own", "run " + own, own},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / "first", recorded = dir / "recorded.json",
                   saved = dir / "saved.json";
    const ToolRun a = Run(c.command + " --out " + out.string() + " --trace --save-recorded " +
                          recorded.string() + " --save " + saved.string());
    ASSERT_EQ(a.exitCode, 0) << a.err;
    const json text = json::parse(ReadFile(recorded));
    // Deletions are the one kind of action allowed to remain in these scenes.
    for (const json& action : text.at("actions"))
      EXPECT_EQ(action.at("do"), "delete") << action.dump();
    // --save keeps its meaning: the scene as loaded, actions and all.
    EXPECT_EQ(json::parse(ReadFile(saved)).at("actions").size(),
              json::parse(ReadFile(c.file)).value("actions", json::array()).size());

    const fs::path again = dir / "again";
    const ToolRun b = Run("run " + recorded.string() + " --out " + again.string() + " --trace");
    ASSERT_EQ(b.exitCode, 0) << b.err;
    EXPECT_TRUE(b.err.empty()) << b.err;
    std::string firstTrace;
    // The trace is found by its 12-character ending because its name differs from case to case.
    // The size check comes first, as the subtraction is unsigned and would wrap on a shorter path.
    for (const auto& e : fs::directory_iterator(out)) {
      if (e.path().string().size() > 12 &&
          e.path().string().compare(e.path().string().size() - 12, 12, ".trace.jsonl") == 0)
        firstTrace = ReadFile(e.path());
    }
    // Without this, two missing traces could compare as equal.
    ASSERT_FALSE(firstTrace.empty());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both traces in full.
    EXPECT_TRUE(ReadFile(again / "recorded.trace.jsonl") == firstTrace);
    fs::remove_all(out);
    fs::remove_all(again);
  }
}

TEST_F(ToolTest, SaveRecordedKeepsTheLaterActionsAndTheirPanel) {
  // The panel opened at the first frame stays open for a later action.
  std::string scene = CornerScene(2);
  const std::string close = R"({"frame": 0, "do": "close"}]})";
  // The frame 0 "close" is replaced, not added to, so the panel is still open when the check on
  // frame 10 needs it.
  scene.replace(scene.find(close), close.size(),
                R"({"frame": 10, "do": "check", "control": 1037, "on": false},
                   {"frame": 12, "do": "close"}]})");
  const std::string file = Write("later.json", scene);
  const fs::path recorded = dir / "recorded.json";
  const ToolRun a = Run("run " + file + " --out " + (dir / "a").string() +
                        " --trace --save-recorded " + recorded.string());
  ASSERT_EQ(a.exitCode, 0) << a.err;
  const json actions = json::parse(ReadFile(recorded)).at("actions");
  // The four actions of frame 0 are gone. What is left is an added "open", the check and the
  // close.
  ASSERT_EQ(actions.size(), 3u) << actions.dump();
  // In the saved scene nothing has opened the panel by frame 10, so an "open" is put in front of
  // the first later action that depends on it.
  EXPECT_EQ(actions[0], json({{"frame", 10}, {"do", "open"}, {"behavior", "wedge"}}));
  EXPECT_EQ(actions[1].at("do"), "check");
  EXPECT_EQ(actions[2].at("do"), "close");
  const ToolRun b = Run("run " + recorded.string() + " --out " + (dir / "b").string() + " --trace");
  ASSERT_EQ(b.exitCode, 0) << b.err;
  EXPECT_TRUE(ReadFile(dir / "b" / "recorded.trace.jsonl") ==
              ReadFile(dir / "a" / "corner.trace.jsonl"));
}

TEST_F(ToolTest, NeverTrackedRecordsHaveNoTrackTime) {
  // A formation without a leader is never tracked.
  std::string scene = CornerScene(1);
  // Includes the trailing comma, so that the list of actions is still valid JSON once it is cut
  // out. The other actions stay: the followers are still selected and the button pressed, with no
  // leader picked.
  const std::string pick = R"({"frame": 0, "do": "pick", "control": 1010, "node": "lead"},)";
  scene.erase(scene.find(pick), pick.size());
  const std::string file = Write("untracked.json", scene);
  const ToolRun r = Run("run " + file + " --out " + dir.string() + " --trace");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string trace = ReadFile(dir / "corner.trace.jsonl");
  // The smallest 32-bit integer must not reach the trace as if it were a time; null is written for
  // a time that doesn't exist.
  EXPECT_EQ(trace.find("-2147483648"), std::string::npos);
  std::istringstream in(trace);
  std::string line;
  int untracked = 0, tracked = 0;
  while (std::getline(in, line)) {
    const json j = json::parse(line);
    if (j.contains("trackTime") && j.at("behavior") == "wedge") {
      EXPECT_TRUE(j.at("trackTime").is_null()) << line;
      ++untracked;
    }
    if (j.contains("trackTime") && j.at("behavior") == "chase") {
      // The pursuit in the same run is tracked on every frame, which shows that null is not simply
      // written for all. Its time grows by 160 a frame, so frame 80 gives 12800.
      EXPECT_EQ(j.at("trackTime"), j.at("frame").get<int>() * 160) << line;
      ++tracked;
    }
  }
  // One record of each behavior for every frame from 0 to 80. The counts also make sure that the
  // checks in the loop ran at all.
  EXPECT_EQ(untracked, 81);
  EXPECT_EQ(tracked, 81);
}

}  // namespace

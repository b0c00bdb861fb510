// Runs through the real plug-ins: every example scene, the saved form
// round trip, a moving agent as a leader, and an agent with two behaviors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "hostsim/run/scene_run.h"
#include "hostsim/sim/scene_file.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Nothing is written to disk: the report and, when `trace` is set, the trace text come back in the
// RunOutcome.
hostsim::RunOptions InMemory(bool trace) {
  hostsim::RunOptions o;
  o.writeFiles = false;
  o.trace = trace;
  o.pluginFolder = VORN_PLUGIN_DIR;
  return o;
}

std::vector<fs::path> Examples() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(fs::path(VORN_SOURCE_DIR) / "examples")) {
    if (e.path().extension() == ".json") out.push_back(e.path());
  }
  // directory_iterator gives no set order; sorting makes the scenes run in the same order
  // everywhere.
  std::sort(out.begin(), out.end());
  return out;
}

// One parsed record per line. json::parse throws on a malformed or empty line, which fails the
// calling test.
std::vector<json> TraceLines(const std::string& text) {
  std::vector<json> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(json::parse(line));
  return out;
}

// `a` must hold at least three numbers, since indexing a const json array past its end is
// undefined.
Point3 P(const json& a) { return Point3(a[0].get<float>(), a[1].get<float>(), a[2].get<float>()); }

// Compared byte for byte, so an edit to the file or to the built-in text, even of white space, has
// to be made in both.
TEST(Examples, DemoFileIsTheBuiltInDemo) {
  EXPECT_EQ(ReadFile(fs::path(VORN_SOURCE_DIR) / "examples" / "demo.json"),
            std::string(hostsim::BuiltInDemoScene()));
}

TEST(Examples, EverySceneRunsAndItsFollowersSettleAndPursuersCloseIn) {
  const auto files = Examples();
  // Without a floor on the count, a folder with no scenes would pass the loop with nothing run.
  ASSERT_GE(files.size(), 4u);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const hostsim::RunOutcome r = hostsim::RunSceneFile(file.string(), InMemory(false));
    ASSERT_EQ(r.exitCode, 0) << r.error;
    EXPECT_TRUE(r.notes.empty());
    EXPECT_EQ(r.report.rejectedRequests, 0);
    EXPECT_GT(r.report.frames, 100);
    // A scene may have followers only or pursuers only; one with neither would skip both loops
    // below and pass unmeasured.
    EXPECT_FALSE(r.report.followers.empty() && r.report.pursuers.empty());
    for (const auto& f : r.report.followers) {
      SCOPED_TRACE(f.agent);
      EXPECT_GT(f.samples, 0);
      EXPECT_LT(f.meanDistance, 1.5);
      EXPECT_LT(f.maxDistance, 6.0);
    }
    for (const auto& p : r.report.pursuers) {
      SCOPED_TRACE(p.agent);
      EXPECT_GE(p.firstWithin, 0);
      EXPECT_LT(p.closest, 1.0);
    }
  }
}

// Loads each scene, saves it back to text, then runs the original and the saved text. The two runs
// get different scene names, so a trace that recorded the name would fail here.
TEST(Examples, SavedSceneRunsToTheSameTrace) {
  for (const fs::path& file : Examples()) {
    SCOPED_TRACE(file.filename().string());
    const std::string text = ReadFile(file);
    std::string saved;
    {
      // The block ends this scene's life before either run starts; only its saved text is carried
      // over.
      hostsim::LoadedScene scene;
      std::string error;
      ASSERT_TRUE(scene.Load(file.string(), text, error, VORN_PLUGIN_DIR)) << error;
      saved = scene.SavedText();
    }
    const hostsim::RunOutcome a = hostsim::RunScene(file.string(), text, InMemory(true));
    const hostsim::RunOutcome b = hostsim::RunScene("saved.json", saved, InMemory(true));
    ASSERT_EQ(a.exitCode, 0) << a.error;
    ASSERT_EQ(b.exitCode, 0) << b.error;
    // Two empty traces would compare equal.
    ASSERT_FALSE(a.traceText.empty());
    // Record for record, as written.
    std::istringstream ia(a.traceText), ib(b.traceText);
    std::string ra, rb;
    int records = 0;
    while (std::getline(ia, ra)) {
      // Both streams advance together. A shorter saved trace fails here; a longer one is caught
      // after the loop, which ends with the original's last record.
      ASSERT_TRUE(std::getline(ib, rb)) << "the saved scene's trace ends at record " << records;
      ASSERT_EQ(ra, rb) << "record " << records;
      ++records;
    }
    EXPECT_FALSE(std::getline(ib, rb)) << "the saved scene's trace is longer";
    EXPECT_GT(records, 100);
  }
}

// A leader that is itself an agent: the formation reads it through GetSimTransform as it moves.
TEST(Examples, MovingAgentLeaderIsSampledFromTheSimulation) {
  // The flag covers 80 units in 90 frames, about 0.89 a frame, which the runner's limit of 1.5 can
  // match; the followers' 2.5 lets them keep up with the runner in turn. The formation has no
  // params: its leader comes from the pick action at frame 0.
  const char* text = R"({
    "frames": {"start": 0, "end": 90},
    "nodes": [
      {"name": "flag", "keys": [{"frame": 0, "position": [40, 0, 0]}, {"frame": 90, "position": [40, 80, 0]}]},
      {"name": "runner", "agent": {"speedLimit": 1.5, "accelLimit": 0.1}},
      {"name": "f1", "position": [-5, 4, 0], "agent": {"speedLimit": 2.5, "accelLimit": 0.2}},
      {"name": "f2", "position": [-5, -4, 0], "agent": {"speedLimit": 2.5, "accelLimit": 0.2}}
    ],
    "behaviors": [{"class": "PursuitBehavior", "name": "chase", "params": {"target": "flag"}},
                  {"class": "FormationBehavior", "name": "pack"}],
    "assign": [{"agent": "runner", "behavior": "chase"},
               {"agent": "f1", "behavior": "pack"}, {"agent": "f2", "behavior": "pack"}],
    "actions": [{"frame": 0, "do": "open", "behavior": "pack"},
                {"frame": 0, "do": "pick", "control": 1010, "node": "runner"},
                {"frame": 0, "do": "selectByName", "names": ["f1", "f2"]},
                {"frame": 0, "do": "press", "control": 1009},
                {"frame": 0, "do": "close"}]
  })";
  const hostsim::RunOutcome r = hostsim::RunScene("leader.json", text, InMemory(true));
  ASSERT_EQ(r.exitCode, 0) << r.error;
  std::map<int, Point3> runnerAt, trackAt, transformAt;
  std::map<int, float> trackSpeed;
  for (const json& line : TraceLines(r.traceText)) {
    const int frame = line["frame"];
    // Two separate sources are gathered by frame: the runner's own records say where the
    // simulation had it, and the formation's records without an agent say what it read of its
    // leader.
    if (line.contains("agent") && line["agent"] == "runner")
      runnerAt[frame] = P(line["inputs"]["position"]);
    if (!line.contains("agent") && line["behavior"] == "pack") {
      // Time runs at 160 ticks a frame, so frame 90 must read 14400.
      EXPECT_EQ(line["trackTime"], frame * 160);
      trackAt[frame] = P(line["trackPos"]);
      trackSpeed[frame] = line["trackSpeed"];
      transformAt[frame] = P(line["transform"][3]);
    }
  }
  // Frames 0 to 90 inclusive. Indexing a map adds a default entry for a missing frame instead of
  // failing, so the count is checked first.
  ASSERT_EQ(trackAt.size(), 91u);
  // A runner that stood still would also satisfy the equalities below, so the frames with real
  // motion are counted.
  int moving = 0;
  // Starts at 1 because each speed is checked against the position one frame earlier.
  for (int f = 1; f <= 90; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(trackAt[f], runnerAt[f]);
    EXPECT_EQ(transformAt[f], runnerAt[f]);
    const Point3 d = runnerAt[f] - runnerAt[f - 1];
    // The speed is distance per frame: a step of (0.6, 0.8, 0) must read 1.
    EXPECT_FLOAT_EQ(trackSpeed[f], std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
    moving += trackSpeed[f] > 0.5f ? 1 : 0;
  }
  EXPECT_GT(moving, 60);
  for (const auto& f : r.report.followers) EXPECT_LT(f.meanDistance, 1.5) << f.agent;
}

// An agent steered by a formation and a pursuit at once: each step's velocity comes from both
// requests merged, as the trace shows them.
TEST(Examples, TwoBehaviorAgentMergesBothRequests) {
  // The lead and the bait move along x at 1 unit a frame, 30 apart in y, and the agent starts
  // between their lines at y 4.
  const char* text = R"({
    "frames": {"start": 0, "end": 40},
    "nodes": [
      {"name": "lead", "keys": [{"frame": 0}, {"frame": 40, "position": [40, 0, 0]}]},
      {"name": "both", "position": [-4, 4, 0], "agent": {"speedLimit": 2, "accelLimit": 0.15}},
      {"name": "bait", "keys": [{"frame": 0, "position": [0, 30, 0]}, {"frame": 40, "position": [40, 30, 0]}]}
    ],
    "behaviors": [{"class": "FormationBehavior", "name": "keep"},
                  {"class": "PursuitBehavior", "name": "lure", "params": {"target": "bait"}}],
    "assign": [{"agent": "both", "behavior": "keep", "weight": 1}, {"agent": "both", "behavior": "lure", "weight": 0.5}],
    "actions": [{"frame": 0, "do": "open", "behavior": "keep"},
                {"frame": 0, "do": "pick", "control": 1010, "node": "lead"},
                {"frame": 0, "do": "selectByName", "names": ["both"]},
                {"frame": 0, "do": "press", "control": 1009},
                {"frame": 0, "do": "close"}]
  })";
  const hostsim::RunOutcome r = hostsim::RunScene("both.json", text, InMemory(true));
  ASSERT_EQ(r.exitCode, 0) << r.error;
  std::map<int, std::vector<json>> calls;
  for (const json& line : TraceLines(r.traceText)) {
    if (line.contains("agent")) calls[line["frame"]].push_back(line);
  }
  ASSERT_EQ(calls.size(), 41u);
  // Stops at 39 because the outcome of a step is read from the velocity input of the next frame;
  // frame 40 serves only as the outcome of 39.
  for (int f = 0; f < 40; ++f) {
    SCOPED_TRACE(f);
    // One record per assignment, in the order of the assign list.
    const auto& c = calls[f];
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0]["behavior"], "keep");
    EXPECT_EQ(c[1]["behavior"], "lure");
    // The result is a set of bits: 7 has bits 0, 1 and 2, while 3 lacks bit 2, so the pursuit
    // offers no speed to merge.
    EXPECT_EQ(c[0]["result"], 7);
    EXPECT_EQ(c[1]["result"], 3);
    // The sum below adds the forces as traced and applies no weight of its own.
    EXPECT_EQ(c[1]["weight"], 0.5);
    // Force sum; the speed is formation's alone (the only one with bit 2), in [0, 1] of the limit.
    const Point3 sum = P(c[0]["request"]["force"]) + P(c[1]["request"]["force"]);
    // The request is a fraction of the scene's speedLimit of 2: 0.75 gives 1.5 units a frame, and
    // 1.3 is cut to 1 and gives 2.
    const float speed = std::clamp(c[0]["request"]["speed"].get<float>(), 0.0f, 1.0f) * 2.0f;
    const float len = std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
    // The summed force sets only the direction: (3, 4, 0) at speed 1.5 asks for (0.9, 1.2, 0). A
    // zero sum asks for a standstill and avoids dividing by zero.
    const Point3 asked = len > 0 ? sum * (speed / len) : Point3();
    const Point3 v = P(c[0]["inputs"]["velocity"]);
    const Point3 next = P(calls[f + 1][0]["inputs"]["velocity"]);
    const Point3 change = next - v, want = asked - v;
    const float changeLen =
        std::sqrt(change.x * change.x + change.y * change.y + change.z * change.z);
    const float wantLen = std::sqrt(want.x * want.x + want.y * want.y + want.z * want.z);
    // One step may change the velocity by at most the accelLimit of 0.15; the small extra allows
    // for float rounding.
    EXPECT_LE(changeLen, 0.15f + 1e-5f);
    // A wanted change of 0.1 fits in one step, so the asked velocity must be reached. One of 1.0
    // does not, and only its direction is checked, as a cosine near 1; z is left out because the
    // whole scene lies at z 0.
    if (wantLen <= 0.15f) {
      EXPECT_NEAR(next.x, asked.x, 1e-5f);
      EXPECT_NEAR(next.y, asked.y, 1e-5f);
    } else {
      // Toward the asked velocity: the change points along the wanted one.
      EXPECT_NEAR((change.x * want.x + change.y * want.y) / (changeLen * wantLen), 1.0f, 1e-4f);
    }
    // The speed limit gets no rounding allowance, unlike the change above.
    EXPECT_LE(std::sqrt(next.x * next.x + next.y * next.y + next.z * next.z), 2.0f);
  }
}

}  // namespace

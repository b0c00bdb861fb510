// The viewer page's data: read back out of NAME.html, the arrays hold the
// run's positions as the CSV gives them and the distances as the report
// measures them, for every example scene and for scenes where followers come
// late or leave and a pursuer has no target. And the two encodings it uses.
#include "hostsim/output/viewer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "hostsim/run/scene_run.h"
#include "hostsim/sim/scene_file.h"
#include "support/files.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;


std::string DecodeBase64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  EXPECT_EQ(text.size() % 4, 0u);
  for (size_t i = 0; i + 3 < text.size(); i += 4) {
    int v[4];
    for (int k = 0; k < 4; ++k) v[k] = text[i + k] == '=' ? 0 : value(text[i + k]);
    for (int k = 0; k < 4; ++k) EXPECT_GE(v[k], 0) << "at " << i + k;
    out += static_cast<char>((v[0] << 2) | (v[1] >> 4));
    if (text[i + 2] != '=') out += static_cast<char>(((v[1] & 15) << 4) | (v[2] >> 2));
    if (text[i + 3] != '=') out += static_cast<char>(((v[2] & 3) << 6) | v[3]);
  }
  return out;
}

// The text of the script element with this id.
std::string ScriptText(const std::string& html, const std::string& id) {
  const std::string open = "id=\"" + id + "\">";
  const size_t at = html.find(open);
  if (at == std::string::npos) return "";
  const size_t begin = at + open.size();
  return html.substr(begin, html.find("</script>", begin) - begin);
}

// An array of the page: the bytes of every script element that holds a piece of it, in order.
std::string ArrayBytes(const std::string& html, const std::string& name) {
  const std::string open = "data-array=\"" + name + "\">";
  std::string bytes;
  int pieces = 0;
  for (size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
    const size_t begin = at + open.size();
    bytes += DecodeBase64(html.substr(begin, html.find("</script>", begin) - begin));
    ++pieces;
  }
  EXPECT_GT(pieces, 0) << name;
  return bytes;
}

template <typename T>
std::vector<T> Array(const std::string& html, const std::string& id) {
  const std::string bytes = ArrayBytes(html, id);
  EXPECT_EQ(bytes.size() % sizeof(T), 0u) << id;
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

struct Written {
  hostsim::RunOutcome outcome;
  std::string html, csv, distancesCsv;
  json report;
};

Written RunAndRead(const std::string& file, const std::string& text, const fs::path& dir) {
  hostsim::RunOptions o;
  o.outDir = dir.string();
  o.pluginFolder = VORN_PLUGIN_DIR;
  Written w;
  w.outcome = hostsim::RunScene(file, text, o);
  EXPECT_EQ(w.outcome.exitCode, 0) << w.outcome.error;
  for (const std::string& p : w.outcome.written) {
    if (p.size() > 5 && p.compare(p.size() - 5, 5, ".html") == 0) w.html = ReadFile(p);
    auto ends = [&](const std::string& e) {
      return p.size() > e.size() && p.compare(p.size() - e.size(), e.size(), e) == 0;
    };
    if (ends(".distances.csv"))
      w.distancesCsv = ReadFile(p);
    else if (ends(".csv"))
      w.csv = ReadFile(p);
    if (p.size() > 12 && p.compare(p.size() - 12, 12, ".report.json") == 0)
      w.report = json::parse(ReadFile(p));
  }
  return w;
}

// The page against the CSV and the report of the same run.
void ExpectPageHoldsTheRun(const Written& w) {
  ASSERT_FALSE(w.html.empty());
  EXPECT_EQ(w.html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(w.html.find("</html>"), std::string::npos);
  const json head = json::parse(ScriptText(w.html, "run-head"));
  const int start = head["start"], frames = head["frames"];
  const size_t agents = head["agents"].size(), series = head["series"].size();
  EXPECT_EQ(start, w.report["frames"]["start"].get<int>());
  EXPECT_EQ(start + frames - 1, w.report["frames"]["end"].get<int>());
  EXPECT_EQ(agents, w.report["agents"].get<size_t>());
  EXPECT_EQ(series, w.report["followers"].size() + w.report["pursuers"].size());

  const auto pos = Array<float>(w.html, "pos");
  const auto speed = Array<std::uint16_t>(w.html, "speed");
  ASSERT_EQ(pos.size(), static_cast<size_t>(frames) * agents * 2);
  ASSERT_EQ(Array<std::uint8_t>(w.html, "heading").size(), static_cast<size_t>(frames) * agents);
  ASSERT_EQ(speed.size(), static_cast<size_t>(frames) * agents);
  ASSERT_EQ(Array<float>(w.html, "nodes").size(),
            static_cast<size_t>(frames) * head["nodes"].size() * 2);
  const auto distance = Array<float>(w.html, "distance");
  ASSERT_EQ(distance.size(), static_cast<size_t>(frames) * series);
  ASSERT_EQ(Array<std::uint16_t>(w.html, "goal").size(), static_cast<size_t>(frames) * series * 2);

  // Every agent row of the CSV, to the bit.
  std::map<std::string, size_t> agentIndex;
  for (size_t i = 0; i < agents; ++i) agentIndex[head["agents"][i]["name"]] = i;
  std::istringstream csv(w.csv);
  std::string line;
  std::getline(csv, line);
  int rows = 0;
  while (std::getline(csv, line)) {
    std::vector<std::string> cells;
    std::stringstream cs(line);
    for (std::string c; std::getline(cs, c, ',');) cells.push_back(c);
    if (cells.size() < 9 || cells[5].empty()) continue;
    const int f = std::stoi(cells[0]) - start;
    const size_t i = agentIndex.at(cells[1]);
    EXPECT_EQ(pos[(f * agents + i) * 2], std::stof(cells[2])) << line;
    EXPECT_EQ(pos[(f * agents + i) * 2 + 1], std::stof(cells[3])) << line;
    const float limit = head["agents"][i]["speedLimit"];
    EXPECT_NEAR(speed[f * agents + i] / 65535.0f * limit, std::stof(cells[8]), limit / 60000.0f);
    ++rows;
  }
  EXPECT_GT(rows, 0);

  // The distances are those of NAME.distances.csv, row by row.
  {
    std::map<std::pair<std::string, std::string>, size_t> seriesOf;  // agent, kind
    for (size_t s = 0; s < series; ++s)
      seriesOf[{head["agents"][head["series"][s]["agent"].get<size_t>()]["name"],
                head["series"][s]["kind"]}] = s;
    std::istringstream dc(w.distancesCsv);
    std::getline(dc, line);
    EXPECT_EQ(line, "frame,agent,behavior,kind,distance");
    int compared = 0;
    while (std::getline(dc, line)) {
      std::vector<std::string> cells;
      std::stringstream cs(line);
      for (std::string c; std::getline(cs, c, ',');) cells.push_back(c);
      if (cells.size() < 5 || cells[4].empty()) continue;
      const auto k = seriesOf.find({cells[1], cells[3]});
      if (k == seriesOf.end()) continue;  // an agent with two series of one kind: skipped here
      const int f = std::stoi(cells[0]) - start;
      EXPECT_EQ(distance[k->second * frames + f], std::stof(cells[4])) << line;
      ++compared;
    }
    EXPECT_GT(compared, 0);
  }

  // The distances give the report's figures.
  const int settle = w.report["settleFrames"];
  size_t follower = 0, pursuer = 0;
  for (size_t s = 0; s < series; ++s) {
    const json& sj = head["series"][s];
    const std::string agent = head["agents"][sj["agent"].get<size_t>()]["name"];
    const float* d = distance.data() + s * frames;
    if (sj["kind"] == "place") {
      const json& f = w.report["followers"][follower++];
      SCOPED_TRACE("follower " + agent);
      EXPECT_EQ(f["agent"], agent);
      int samples = 0;
      double sum = 0, max = 0;
      for (int k = settle; k < frames; ++k) {
        if (std::isnan(d[k])) continue;
        ++samples;
        sum += d[k];
        max = std::max(max, static_cast<double>(d[k]));
      }
      EXPECT_EQ(samples, f["samples"].get<int>());
      if (samples > 0) {
        EXPECT_DOUBLE_EQ(sum / samples, f["meanDistance"].get<double>());
        EXPECT_DOUBLE_EQ(max, f["maxDistance"].get<double>());
      }
    } else {
      const json& p = w.report["pursuers"][pursuer++];
      SCOPED_TRACE("pursuer " + agent);
      EXPECT_EQ(p["agent"], agent);
      int first = -1;
      double closest = -1;
      for (int k = 0; k < frames; ++k) {
        if (std::isnan(d[k])) continue;
        if (first < 0 && d[k] <= 1.0f) first = start + k;
        if (closest < 0 || d[k] < closest) closest = d[k];
      }
      EXPECT_EQ(first, p["firstFrameWithin1"].is_null() ? -1 : p["firstFrameWithin1"].get<int>());
      EXPECT_DOUBLE_EQ(closest,
                       p["closestApproach"].is_null() ? -1.0 : p["closestApproach"].get<double>());
    }
  }
}

class ViewerPage : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = FreshTestFolder("viewer");
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(ViewerPage, HoldsEveryExampleRunAsItsCsvAndReportGiveIt) {
  for (const auto& e : fs::directory_iterator(fs::path(VORN_SOURCE_DIR) / "examples")) {
    if (e.path().extension() != ".json") continue;
    SCOPED_TRACE(e.path().filename().string());
    ExpectPageHoldsTheRun(RunAndRead(e.path().string(), ReadFile(e.path()), dir));
  }
}

// A follower that joins late and one deleted halfway, a pursuer with no target, an agent with
// both behaviors, and a node name that would end a script element.
TEST_F(ViewerPage, HoldsGapsWhereThereIsNothingToMeasure) {
  const char* text = R"({
    "name": "gaps",
    "frames": {"start": 5, "end": 95},
    "nodes": [
      {"name": "lead", "keys": [{"frame": 5}, {"frame": 95, "position": [60, 20, 0]}]},
      {"name": "early", "position": [-4, 4, 0], "agent": {"speedLimit": 2, "accelLimit": 0.2}},
      {"name": "late", "position": [-4, -4, 0], "agent": {"speedLimit": 2, "accelLimit": 0.2}},
      {"name": "<!--<script>gone</script>", "position": [-8, 0, 0], "agent": {"speedLimit": 2, "accelLimit": 0.2}},
      {"name": "idle", "position": [10, 10, 0], "agent": {"speedLimit": 1, "accelLimit": 0.1}},
      {"name": "both", "position": [0, 20, 0], "agent": {"speedLimit": 2, "accelLimit": 0.2}}
    ],
    "behaviors": [{"class": "FormationBehavior", "name": "pack"},
                  {"class": "PursuitBehavior", "name": "nothing"},
                  {"class": "PursuitBehavior", "name": "chase", "params": {"target": "lead"}}],
    "assign": [{"agent": "early", "behavior": "pack"}, {"agent": "late", "behavior": "pack"},
               {"agent": "<!--<script>gone</script>", "behavior": "pack"}, {"agent": "idle", "behavior": "nothing"},
               {"agent": "both", "behavior": "chase"}, {"agent": "both", "behavior": "pack", "weight": 0.5}],
    "actions": [{"frame": 5, "do": "open", "behavior": "pack"},
                {"frame": 5, "do": "pick", "control": 1010, "node": "lead"},
                {"frame": 5, "do": "selectByName", "names": ["early", "<!--<script>gone</script>", "both"]},
                {"frame": 5, "do": "press", "control": 1009},
                {"frame": 40, "do": "selectByName", "names": ["early", "late", "<!--<script>gone</script>", "both"]},
                {"frame": 40, "do": "press", "control": 1009},
                {"frame": 40, "do": "close"},
                {"frame": 60, "do": "delete", "node": "<!--<script>gone</script>"}]
  })";
  const Written w = RunAndRead("gaps.json", text, dir);
  ExpectPageHoldsTheRun(w);
  const json head = json::parse(ScriptText(w.html, "run-head"));
  EXPECT_EQ(head["agents"][2]["name"], "<!--<script>gone</script>");
  EXPECT_EQ(head["agents"][2]["last"], 59);
  EXPECT_EQ(w.html.find("<!--<script>gone"), std::string::npos);
  EXPECT_EQ(w.html.find("gone</script>"), std::string::npos);
  // Series: early, late, gone (place), idle (target), both (target, then place).
  ASSERT_EQ(head["series"].size(), 6u);
  EXPECT_EQ(head["series"][4]["kind"], "target");
  EXPECT_EQ(head["series"][5]["kind"], "place");
  const auto distance = Array<float>(w.html, "distance");
  const auto goal = Array<std::uint16_t>(w.html, "goal");
  const int frames = head["frames"];
  auto d = [&](int s, int frame) { return distance[s * frames + frame - 5]; };
  auto hasGoal = [&](int s, int frame) {
    return (goal[((frame - 5) * 6 + s) * 2] & 0x7c00) != 0x7c00;  // not NaN
  };
  EXPECT_FALSE(std::isnan(d(0, 10)));
  EXPECT_TRUE(std::isnan(d(1, 39)) && !hasGoal(1, 39));  // late: no place before it is recorded
  EXPECT_FALSE(std::isnan(d(1, 40)));
  EXPECT_TRUE(hasGoal(1, 40));
  EXPECT_FALSE(std::isnan(d(2, 59)));
  EXPECT_TRUE(std::isnan(d(2, 60)));  // deleted
  for (int f = 5; f <= 95; ++f) {
    EXPECT_TRUE(std::isnan(d(3, f))) << f;  // no target
    EXPECT_FALSE(hasGoal(3, f)) << f;
    EXPECT_FALSE(std::isnan(d(4, f))) << f;
    EXPECT_TRUE(hasGoal(4, f)) << f;  // the pursuer's goal, from its request
  }
}

// The page of a scene run here: its arrays in pieces of `pieceBytes`, encoded on `threads`
// threads, the distances and goals kept in `folder` (in memory when empty).
std::string PageOf(const std::string& file, const std::string& text, std::size_t pieceBytes,
                   int threads = 1, const fs::path& folder = {}) {
  hostsim::LoadedScene loaded;
  std::string error;
  EXPECT_TRUE(loaded.Load(file, text, error, VORN_PLUGIN_DIR)) << error;
  hostsim::SimOptions so;
  so.startFrame = loaded.Data().startFrame;
  so.endFrame = loaded.Data().endFrame;
  hostsim::Simulation sim(loaded.Behaviors(), loaded.AgentSetups(), so);
  hostsim::ReportCollector report;
  hostsim::ViewerRecorder viewer(report, pieceBytes);
  if (!folder.empty()) {
    EXPECT_TRUE(report.KeepDistancesIn(folder.string(), error)) << error;
    EXPECT_TRUE(viewer.KeepGoalsIn(folder.string(), error)) << error;
  }
  sim.AddObserver(&report);
  sim.AddObserver(&viewer);
  sim.Begin();
  do {
    EXPECT_TRUE(loaded.DoActionsUpTo(sim.Frame(), &sim, error)) << error;
  } while (sim.Step());
  sim.End();
  loaded.ClosePanel();
  std::ostringstream out;
  viewer.Write(sim, "page", out, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
               threads);
  EXPECT_EQ(report.Error(), "");
  EXPECT_EQ(viewer.Error(), "");
  return out.str();
}

// The arrays cut into many small pieces read back to the same bytes.
TEST_F(ViewerPage, ArraysInPiecesReadBackWhole) {
  const fs::path scene = fs::path(VORN_SOURCE_DIR) / "examples" / "demo.json";
  const std::string text = ReadFile(scene);
  const std::string whole = PageOf(scene.string(), text, std::size_t{48} << 20),
                    pieces = PageOf(scene.string(), text, 1000);
  for (const char* name : {"pos", "heading", "speed", "nodes", "distance", "goal"}) {
    SCOPED_TRACE(name);
    const std::string a = ArrayBytes(whole, name), b = ArrayBytes(pieces, name);
    EXPECT_GT(a.size(), 0u);
    EXPECT_EQ(a, b);
  }
  const std::string pos = "data-array=\"pos\"";
  size_t count = 0;
  for (size_t at = pieces.find(pos); at != std::string::npos; at = pieces.find(pos, at + 1))
    ++count;
  EXPECT_EQ(count, (ArrayBytes(whole, "pos").size() + 999) / 1000);
}

// Every node a behavior follows is named with each of its roles once, in the page and (for the
// nodes the run does not move) in the picture: a node two pursuits chase (one's name the start of the other's), an agent
// that is a target itself, a formation's leader.
TEST_F(ViewerPage, NamesEveryRoleOfTheNodesFollowed) {
  const char* text = R"({
    "name": "roles",
    "frames": {"start": 0, "end": 30},
    "nodes": [
      {"name": "hare", "keys": [{"frame": 0}, {"frame": 30, "position": [30, 0, 0]}]},
      {"name": "fox", "position": [-5, 0, 0], "agent": {"speedLimit": 1, "accelLimit": 0.1}},
      {"name": "hound", "position": [-9, 0, 0], "agent": {"speedLimit": 1, "accelLimit": 0.1}},
      {"name": "pup", "position": [-9, 3, 0], "agent": {"speedLimit": 1, "accelLimit": 0.1}}
    ],
    "behaviors": [{"class": "PursuitBehavior", "name": "chaseB", "params": {"target": "hare"}},
                  {"class": "PursuitBehavior", "name": "chase", "params": {"target": "hare"}},
                  {"class": "PursuitBehavior", "name": "hunt", "params": {"target": "fox"}},
                  {"class": "FormationBehavior", "name": "pack"}],
    "assign": [{"agent": "fox", "behavior": "chaseB"}, {"agent": "fox", "behavior": "chase"},
               {"agent": "hound", "behavior": "hunt"}, {"agent": "pup", "behavior": "pack"}],
    "actions": [{"frame": 0, "do": "open", "behavior": "pack"},
                {"frame": 0, "do": "pick", "control": 1010, "node": "hound"},
                {"frame": 0, "do": "close"}]
  })";
  const Written w = RunAndRead("roles.json", text, dir);
  const json head = json::parse(ScriptText(w.html, "run-head"));
  std::map<std::string, std::string> roles;
  for (const char* list : {"agents", "nodes"})
    for (const json& n : head[list])
      if (n.contains("role")) roles[n["name"]] = n["role"];
  const std::map<std::string, std::string> expected = {
      {"hare", "target of chaseB, target of chase"},
      {"fox", "target of hunt"},
      {"hound", "leader of pack"}};
  EXPECT_EQ(roles, expected);
  // The picture names the roles of the nodes the run does not move.
  EXPECT_NE(ReadFile(dir / "roles.svg").find(expected.at("hare")), std::string::npos);
}

// A crowd whose arrays each run past one encoded chunk: the page is the same byte for byte
// whatever the threads that encode it and wherever the distances and goals waited.
TEST_F(ViewerPage, IsTheSameWhateverItsThreadsAndWhereItsRowsWaited) {
  std::string nodes = R"({"name": "target", "keys": [{"frame": 0, "position": [-50, 0, 0]},
                          {"frame": 400, "position": [300, 100, 0]}]})";
  std::string assign;
  for (int i = 0; i < 120; ++i) {
    const std::string name = "p" + std::to_string(i);
    nodes += ", {\"name\": \"" + name + "\", \"position\": [" + std::to_string(i % 12 * 4) + ", " +
             std::to_string(i / 12 * 4) + R"(, 0], "agent": {"speedLimit": 1.5, "accelLimit": 0.1}})";
    assign += std::string(i ? ", " : "") + "{\"agent\": \"" + name + "\", \"behavior\": \"chase\"}";
  }
  const std::string text = R"({"name": "crowd", "frames": {"start": 0, "end": 400}, "nodes": [)" +
                           nodes +
                           R"(], "behaviors": [{"class": "PursuitBehavior", "name": "chase",
                           "params": {"target": "target"}}], "assign": [)" + assign + "]}";
  for (const std::size_t pieceBytes : {std::size_t{48} << 20, std::size_t{100000}}) {
    SCOPED_TRACE(pieceBytes);
    const std::string plain = PageOf("crowd.json", text, pieceBytes);
    EXPECT_GT(ArrayBytes(plain, "pos").size(), std::size_t{3} << 16);
    EXPECT_EQ(PageOf("crowd.json", text, pieceBytes, 4), plain);
    EXPECT_EQ(PageOf("crowd.json", text, pieceBytes, 3, dir), plain);
  }
  EXPECT_TRUE(fs::is_empty(dir));
}

// With --write-frames the page holds those frames only: the same arrays as the whole run's,
// cut to them.
TEST_F(ViewerPage, HoldsOnlyTheFramesShown) {
  const fs::path scene = fs::path(VORN_SOURCE_DIR) / "examples" / "demo.json";
  const Written whole = RunAndRead(scene.string(), ReadFile(scene), dir / "whole");
  hostsim::RunOptions o;
  o.outDir = (dir / "window").string();
  o.pluginFolder = VORN_PLUGIN_DIR;
  o.window = true;
  o.windowFirst = 100;
  o.windowLast = 149;
  const hostsim::RunOutcome r = hostsim::RunScene(scene.string(), ReadFile(scene), o);
  ASSERT_EQ(r.exitCode, 0) << r.error;
  const std::string part = ReadFile(dir / "window" / "demo.html");
  const json head = json::parse(ScriptText(part, "run-head"));
  EXPECT_EQ(head["start"], 100);
  EXPECT_EQ(head["frames"], 50);
  const json all = json::parse(ScriptText(whole.html, "run-head"));
  const size_t agents = all["agents"].size(), series = all["series"].size();
  const int frames = all["frames"];
  const auto pos = Array<float>(whole.html, "pos"), posPart = Array<float>(part, "pos");
  ASSERT_EQ(posPart.size(), 50 * agents * 2);
  EXPECT_TRUE(std::equal(posPart.begin(), posPart.end(), pos.begin() + 100 * agents * 2));
  const auto goal = Array<std::uint16_t>(whole.html, "goal");
  const auto goalPart = Array<std::uint16_t>(part, "goal");
  ASSERT_EQ(goalPart.size(), 50 * series * 2);
  EXPECT_TRUE(std::equal(goalPart.begin(), goalPart.end(), goal.begin() + 100 * series * 2));
  const auto d = Array<float>(whole.html, "distance"), dPart = Array<float>(part, "distance");
  ASSERT_EQ(dPart.size(), 50 * series);
  for (size_t s = 0; s < series; ++s)
    for (int f = 0; f < 50; ++f)
      EXPECT_EQ(std::memcmp(&dPart[s * 50 + f], &d[s * frames + 100 + f], sizeof(float)), 0);
}

TEST(ViewerEncoding, HalfPrecision) {
  struct Case {
    float value;
    std::uint16_t half;
  } cases[] = {
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {1.0f, 0x3c00},
      {-2.0f, 0xc000},
      {0.5f, 0x3800},
      {65504.0f, 0x7bff},
      {1e6f, 0x7bff},  // beyond the range: the largest finite, not infinity
      {-INFINITY, 0xfbff},
      {65520.0f, 0x7bff},                          // would round up to infinity
      {std::ldexp(1.0f, -24), 0x0001},             // smallest subnormal
      {std::ldexp(1.0f, -26), 0x0000},             // below half of it
      {std::ldexp(3.0f, -25), 0x0002},             // 1.5 subnormal steps: to even
      {1.0f + std::ldexp(1.0f, -11), 0x3c00},      // halfway: to even
      {1.0f + 3 * std::ldexp(1.0f, -11), 0x3c02},  // halfway: to even, upward
      {1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -20), 0x3c01},  // past halfway
      {std::ldexp(1.0f, -14), 0x0400},                                 // smallest normal
  };
  for (const Case& c : cases) EXPECT_EQ(hostsim::ToHalf(c.value), c.half) << c.value;
  EXPECT_EQ(hostsim::ToHalf(NAN) & 0x7c00, 0x7c00);
  EXPECT_NE(hostsim::ToHalf(NAN) & 0x03ff, 0);
}

TEST(ViewerEncoding, Base64) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\x10", 3), "AP8Q"},
  };
  for (const auto& [bytes, text] : cases) {
    std::string out;
    hostsim::AppendBase64(out, bytes.data(), bytes.size());
    EXPECT_EQ(out, text);
  }
  // Longer than one piece written at a time, of a length that leaves one byte over.
  std::string big(3 * 300000 + 1, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 9));
  std::string out;
  hostsim::AppendBase64(out, big.data(), big.size());
  EXPECT_EQ(out.size(), (big.size() + 2) / 3 * 4);
  EXPECT_EQ(DecodeBase64(out), big);
}

}  // namespace

// What a run writes, from the records of a run of test behaviors: the table
// written while the run goes on is the table of the finished run, row by row,
// whatever the threads and however the nodes leave; the picture of a crowd
// stays small and readable.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hostsim/core/scene.h"
#include "hostsim/output/csv.h"
#include "hostsim/output/run_distances.h"
#include "hostsim/output/svg_render.h"
#include "hostsim/sim/known_behaviors.h"
#include "hostsim/sim/simulation.h"
#include "support/plugin_fixture.h"

namespace {

using hostsim::CsvStream;
using hostsim::HostNode;
using hostsim::NodeTrack;
using hostsim::Scene;
using hostsim::SimAgentSetup;
using hostsim::SimBehavior;
using hostsim::SimOptions;
using hostsim::Simulation;

AgentInterface* AgentOf(SceneNode* node) {
  return static_cast<AgentInterface*>(node->ObjectOfNode()->FindInterface(AGENT_INTERFACE_ID));
}

// Steers every agent round a point, each at its own speed, so that the numbers differ from agent
// to agent and frame to frame; draws a goal sphere and a force vector when it may.
class Circling : public BaseBehavior {
 public:
  int ComputeSteering(SceneNode* node, TimeValue, int, int display, float weight,
                      SteeringRequest* request) override {
    AgentInterface* agent = AgentOf(node);
    const Point3 p = agent->GetPosition();
    Point3 f(-p.y, p.x, 0.0f);
    if (f == Point3(0, 0, 0)) f = Point3(1, 0, 0);
    request->force = FNormalize(f) * weight;
    request->goal = p + f;
    if (display && agent->CanDraw()) {
      Point3 to = p + request->force;
      agent->DrawSphere(&request->goal, 5.0f, Point3(0.0f, 0.0f, 0.5f));
      agent->DrawVector(&request->goal, &to, Point3(0.0f, 1.0f, 1.0f), 1);
    }
    return STEER_FORCE | STEER_GOAL;
  }
};

// The table as the records give it, one row at a time.
std::string ReferenceTable(const Simulation& sim) {
  auto number = [](std::string& out, float v) {
    if (!std::isfinite(v)) {
      out += "null";
      return;
    }
    char buf[32];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  };
  std::string out = "frame,node,x,y,z,vx,vy,vz,speed\n";
  const int last = sim.StartFrame() + sim.StepsDone() - 1;
  for (int f = sim.StartFrame(); f <= last; ++f) {
    for (const NodeTrack& t : sim.Tracks()) {
      if (f > t.lastFrame) continue;
      std::string name = t.name;
      if (name.find_first_of(",\"\n") != std::string::npos) {
        std::string q = "\"";
        for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
        name = q + "\"";
      }
      out += std::to_string(f) + "," + name;
      const Point3 p = sim.TrackPosition(t, f);
      for (int c = 0; c < 3; ++c) number(out += ",", p[c]);
      if (t.agent >= 0) {
        const Point3 v = sim.AgentVelocity(t.agent, f);
        for (int c = 0; c < 3; ++c) number(out += ",", v[c]);
        number(out += ",", std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
      } else {
        out += ",,,,";
      }
      out += "\n";
    }
  }
  return out;
}

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override { Scene::Current().Clear(); }
  void TearDown() override {
    sim.reset();
    Scene::Current().Clear();
  }

  // `n` agents on a grid (one named with a comma and a quote), a keyed plain node.
  void Make(int n, int frames, bool helpers) {
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    std::vector<SimAgentSetup> setups;
    for (int i = 0; i < n; ++i) {
      HostNode* node =
          Scene::Current().CreateAgentNode(i == 1 ? "odd, \"one\"" : "a" + std::to_string(i));
      node->SetTransform(TransMatrix(Point3(static_cast<float>(i % side) * 3.0f + 1.0f,
                                            static_cast<float>(i / side) * 3.0f, 0)));
      SimAgentSetup s;
      s.node = node;
      s.speedLimit = 1.0f + static_cast<float>(i % 5) * 0.25f;
      s.accelLimit = 0.1f;
      s.behaviors = {{0, 1.0f}};
      setups.push_back(std::move(s));
      agents.push_back(node);
    }
    marker = Scene::Current().CreateNode("marker");
    hostsim::TransformKey k0, k1;
    k1.frame = frames;
    k1.position = Point3(10, 20, 0);
    marker->SetKeys({k0, k1});
    SimOptions o;
    o.startFrame = 0;
    o.endFrame = frames;
    o.display = helpers ? 1 : 0;
    if (helpers) o.helperFrames = hostsim::ChooseHelperFrames(0, frames);
    sim = std::make_unique<Simulation>(std::vector<SimBehavior>{{&circling, "circle", "Circling"}},
                                       std::move(setups), o);
  }

  // Runs to the end; before the step at `leaveAt` the second agent and the marker leave.
  void Run(int leaveAt = -1) {
    sim->Begin();
    do {
      if (sim->Frame() == leaveAt) {
        for (HostNode* node : {agents[1], marker}) {
          sim->ForgetNode(node);
          Scene::Current().DeleteNode(node);
        }
      }
    } while (sim->Step());
    sim->End();
  }

  Circling circling;
  std::vector<HostNode*> agents;
  HostNode* marker = nullptr;
  std::unique_ptr<Simulation> sim;
};

TEST_F(OutputTest, TableWrittenWhileTheRunGoesOnIsTheTableOfTheRecords) {
  struct Case {
    const char* name;
    int agents, frames, threads, leaveAt;
  };
  // With 400 agents a block holds a few dozen frames, so the ring of blocks wraps many times.
  const Case cases[] = {
      {"small, one thread", 3, 12, 1, -1},
      {"nodes leave at the first frame", 3, 12, 2, 0},
      {"many blocks, three threads", 400, 300, 3, -1},
      {"many blocks, nodes leave midway", 400, 300, 4, 137},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene::Current().Clear();
    agents.clear();
    Make(c.agents, c.frames, false);
    std::ostringstream streamed;
    CsvStream stream(*sim, streamed, c.threads);
    sim->AddObserver(&stream);
    Run(c.leaveAt);
    ASSERT_TRUE(stream.Finish());
    const std::string reference = ReferenceTable(*sim);
    EXPECT_TRUE(streamed.str() == reference) << "the streamed table differs";
    std::ostringstream after;
    hostsim::WriteCsv(*sim, after);
    EXPECT_TRUE(after.str() == reference) << "the table of the finished run differs";
    // The agent named with a comma and a quote is quoted; it has rows unless it left at once.
    const std::string table = streamed.str();
    EXPECT_EQ(table.find("\"odd, \"\"one\"\"\"") != std::string::npos, c.leaveAt != 0);
    if (c.leaveAt >= 0) {
      EXPECT_EQ(table.find("\n" + std::to_string(c.leaveAt) + ",marker,"), std::string::npos);
      if (c.leaveAt > 0) {
        EXPECT_NE(table.find("\n" + std::to_string(c.leaveAt - 1) + ",marker,"), std::string::npos);
      }
    }
    sim.reset();
  }
}

TEST_F(OutputTest, TableToAFailingStreamEndsWithoutHanging) {
  Make(50, 40, false);
  std::ofstream bad("/nonexistent-folder/table.csv");
  ASSERT_FALSE(bad);
  {
    CsvStream stream(*sim, bad, 2);
    sim->AddObserver(&stream);
    Run();
    EXPECT_FALSE(stream.Finish());
  }
  // A stream given up before the run ends stops its threads when it goes.
  Scene::Current().Clear();
  agents.clear();
  Make(50, 40, false);
  std::ostringstream out;
  auto stream = std::make_unique<CsvStream>(*sim, out, 3);
  sim->AddObserver(stream.get());
  sim->Begin();
  for (int i = 0; i < 10; ++i) sim->Step();
  stream.reset();
  sim->End();
  // What it wrote before it went is the start of the table, whole blocks in order.
  const std::string written = out.str(), whole = ReferenceTable(*sim);
  EXPECT_EQ(whole.compare(0, written.size(), written), 0);
}

// Paths and texts of the picture, as the tests look at them.
struct Picture {
  std::string svg;
  int Count(const std::string& what) const {
    int n = 0;
    for (size_t at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(OutputTest, CrowdPictureShowsASampleAndStaysSmall) {
  Make(2000, 300, true);
  Run();
  hostsim::SvgOptions options;
  options.title = "crowd";
  const Picture p{hostsim::RenderTopView(*sim, options)};
  EXPECT_LT(p.svg.size(), std::size_t{3} << 20);
  // The agents whose marks fit have their helpers drawn and their mark where they stood: at most
  // 300 a frame.
  EXPECT_NE(p.svg.find("(thinned to the agents clear of each other)"), std::string::npos);
  const int stood = p.Count("stroke=\"#ffffff\" stroke-width=\"1\"/>") - 1;  // less the legend's
  EXPECT_GT(stood, 4);
  EXPECT_LE(stood, 4 * 300);
  // Each goal sphere is two arcs, drawn twice: its outline and its stroke.
  const int spheres = p.Count(" 0 1 0 ");
  EXPECT_EQ(spheres, 4 * stood + 4);
  // Every helper stroke lies on a light outline of the same shape: the goal spheres, drawn in
  // navy, and the force vectors.
  std::vector<std::string> lines;
  std::istringstream in(p.svg);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  int helpers = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const bool navy = lines[i].find("stroke=\"#000080\" stroke-width=\"1.4\"") != std::string::npos;
    const bool cyan = lines[i].find("stroke=\"#00ffff\" stroke-width=\"1.6\"") != std::string::npos;
    if (!navy && !cyan) continue;
    ++helpers;
    const std::string d = lines[i].substr(0, lines[i].find("\" fill="));
    EXPECT_EQ(lines[i - 1].rfind(d + "\" fill=\"none\" stroke=\"#ffffff\" stroke-opacity=", 0), 0u)
        << lines[i];
  }
  EXPECT_EQ(helpers, 2 * stood + 2);  // and the legend's two
  EXPECT_NE(p.svg.find("and 1978 more"), std::string::npos);
  // Labels never cover each other.
  struct Box {
    double x0, y0, x1, y1;
  };
  std::vector<Box> boxes;
  const std::regex text(
      "<text x=\"([-0-9.]+)\" y=\"([-0-9.]+)\" [^>]*font-size=\"11\"[^>]*>([^<]*)<");
  for (auto it = std::sregex_iterator(p.svg.begin(), p.svg.end(), text);
       it != std::sregex_iterator(); ++it) {
    const double x = std::stod((*it)[1]), y = std::stod((*it)[2]);
    const std::string label =
        std::regex_replace((*it)[3].str(), std::regex("&(quot|amp|lt|gt);"), "_");
    boxes.push_back({x, y - 11, x + 11 * 0.6 * static_cast<double>(label.size()), y + 2.75});
  }
  EXPECT_GT(boxes.size(), 1u);
  for (size_t i = 0; i < boxes.size(); ++i)
    for (size_t j = i + 1; j < boxes.size(); ++j) {
      const Box &a = boxes[i], &b = boxes[j];
      EXPECT_FALSE(a.x0 + 0.2 < b.x1 && b.x0 + 0.2 < a.x1 && a.y0 + 0.2 < b.y1 && b.y0 + 0.2 < a.y1)
          << "labels " << i << " and " << j << " overlap";
    }
}

TEST_F(OutputTest, PictureWithoutHelpersKeepsWhereEachStood) {
  Make(5, 100, false);
  Run();
  hostsim::SvgOptions options;
  const Picture p{hostsim::RenderTopView(*sim, options)};
  EXPECT_TRUE(sim->Helpers().empty());
  EXPECT_NE(p.svg.find("where each stood at frames 20, 40, 60, 80"), std::string::npos);
  // Five agents at four frames, each with its white-edged mark, and the legend's.
  EXPECT_EQ(p.Count("stroke=\"#ffffff\" stroke-width=\"1\"/>"), 5 * 4 + 1);
  EXPECT_EQ(p.Count("frame 20<"), 1);
}

// Asks every agent to go one way.
class Straight : public BaseBehavior {
 public:
  int ComputeSteering(SceneNode*, TimeValue, int, int, float weight,
                      SteeringRequest* request) override {
    request->force = Point3(1.0f, 0.5f, 0.0f) * weight;
    request->goal = Point3();
    return STEER_FORCE | STEER_GOAL;
  }
};

TEST_F(OutputTest, StraightPathIsDrawnWithItsEnds) {
  // One agent that runs straight for 400 units: its path needs its two ends and nothing between.
  Straight straight;
  HostNode* node = Scene::Current().CreateAgentNode("runner");
  node->SetTransform(TransMatrix(Point3()));
  SimAgentSetup s;
  s.node = node;
  s.speedLimit = 1.0f;
  s.accelLimit = 1.0f;
  s.behaviors = {{0, 1.0f}};
  SimOptions o;
  o.startFrame = 0;
  o.endFrame = 400;
  o.display = 0;
  sim = std::make_unique<Simulation>(std::vector<SimBehavior>{{&straight, "straight", "Straight"}},
                                     std::vector<SimAgentSetup>{s}, o);
  Run();
  const std::string svg = hostsim::RenderTopView(*sim, hostsim::SvgOptions{});
  const std::regex path(
      "<path d=\"(M[^\"]*)\" fill=\"none\" stroke=\"#[0-9a-f]+\" stroke-width=\"1.6\" "
      "stroke-opacity=\"0.85\"");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(svg, m, path));
  EXPECT_EQ(std::count(m[1].first, m[1].second, 'L'), 1) << m[1];
  sim.reset();
}

// A follower's place, as the report measures it, straight from the block at `frame`: its first
// entry in the list, that entry's four offset rows, times the leader's frame without scale.
Point3 PlaceFromTheBlock(const Simulation& sim, BaseBehavior* b, int agent, int frame) {
  const hostsim::KnownBehavior& known = *hostsim::FindKnownBehavior("FormationBehavior");
  ParameterBlock* block = b->ParamBlockAt(0);
  const TimeValue t = frame * GetTicksPerFrame();
  const float none = std::nanf("");
  std::vector<int> entry(sim.AgentCount(), -1);
  hostsim::FirstFollowerEntries(sim, known, block, t, entry);
  const int e = entry[agent];
  SceneNode* leader = block->ReadNode(known.followedParam, t, 0);
  if (!leader || e < 0 || e >= block->TableCount(known.offsetRowsTable))
    return Point3(none, none, none);
  Point3 row[4];
  for (int r = 0; r < 4; ++r) {
    Interval valid = FOREVER;
    block->ReadValue(static_cast<ParamID>(known.offsetRowsTable + r), 0, row[r], valid, e);
  }
  Matrix3 frameOfLeader = sim.TransformAt(leader, t);
  frameOfLeader.NoScale();
  return (Matrix3(row[0], row[1], row[2], row[3]) * frameOfLeader).GetTrans();
}

// The report's distances keep what they read of a formation's block between frames: after every
// kind of change of its tables during a run, each follower's place is still the block's.
TEST(RunDistancesTest, PlacesFollowEveryChangeOfTheFormationsTables) {
  testsupport::LoadedPlugin plugin("Formation.dlo");
  ASSERT_TRUE(plugin.ok()) << plugin.error();
  Scene::Current().Clear();
  const hostsim::KnownBehavior& known = *hostsim::FindKnownBehavior("FormationBehavior");
  BaseBehavior* b = plugin.Create();
  ParameterBlock* block = b->ParamBlockAt(0);
  HostNode* leader = Scene::Current().CreateAgentNode("leader");
  std::vector<SceneNode*> followers;
  std::vector<SimAgentSetup> agents(1);
  agents[0].node = leader;
  agents[0].velocity = Point3(0.5f, 0.25f, 0);
  agents[0].accelLimit = 0.0f;  // keeps going, turning to face its way
  for (int i = 0; i < 3; ++i) {
    HostNode* f = Scene::Current().CreateAgentNode("f" + std::to_string(i));
    f->SetTransform(TransMatrix(Point3(-3.0f * static_cast<float>(i + 1), 1, 0)));
    followers.push_back(f);
    SimAgentSetup a;
    a.node = f;
    a.behaviors.push_back({0, 1.0f});
    agents.push_back(a);
  }
  ASSERT_TRUE(block->WriteValue(known.followedParam, 0, static_cast<SceneNode*>(leader)));
  ASSERT_EQ(block->AppendEntries(known.followersTable, 3, followers.data(), 0), 3);
  for (int r = 0; r < 4; ++r) {
    std::vector<Point3> rows(3, Point3(r == 0, r == 1, r == 2));
    if (r == 3) rows = {Point3(-3, 1, 0), Point3(-6, 1, 0), Point3(-9, 2, 0)};
    ASSERT_EQ(
        block->AppendEntries(static_cast<ParamID>(known.offsetRowsTable + r), 3, rows.data(), 0),
        3);
  }
  SimOptions options;
  options.endFrame = 9;
  Simulation sim({SimBehavior{b, "ranks", "FormationBehavior"}}, agents, options);
  hostsim::RunDistances distances(sim);
  ASSERT_EQ(distances.Series().size(), 3u);
  std::vector<float> row(3);
  std::vector<Point3> points(3);
  sim.Begin();
  for (int f = 0; f <= 9; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    switch (f) {
      case 2:  // an offset row written
        ASSERT_TRUE(block->WriteValue(static_cast<ParamID>(known.offsetRowsTable + 3), 0,
                                      Point3(-4, -2, 0), 1));
        break;
      case 4:  // the first follower taken off the list: the others' entries move up
        ASSERT_TRUE(block->DeleteEntries(known.followersTable, 0, 1));
        break;
      case 6:  // and put back at its end, past the rows
        ASSERT_EQ(block->AppendEntries(known.followersTable, 1, &followers[0], 0), 3);
        break;
      case 8:  // the rows shortened to one entry
        for (int r = 0; r < 4; ++r)
          block->SetTableCount(static_cast<ParamID>(known.offsetRowsTable + r), 1);
        break;
    }
    ASSERT_TRUE(sim.Step());
    distances.Measure(sim, f, row.data(), points.data());
    for (int s = 0; s < 3; ++s) {
      const Point3 want = PlaceFromTheBlock(sim, b, s + 1, f);
      EXPECT_EQ(std::memcmp(&points[s], &want, sizeof want), 0)
          << "follower " << s << ": (" << points[s].x << ", " << points[s].y << ") against ("
          << want.x << ", " << want.y << ")";
    }
  }
  sim.End();
  b->DestroySelf();
  Scene::Current().Clear();
}

// A followed node's role comes from its behavior's row; a class without one gives the node no
// role, rather than passing for a pursuit's target.
TEST(Roles, FromTheRowOfTheFollowingClassAndNoneWithout) {
  EXPECT_EQ(hostsim::RoleOf(SimBehavior{nullptr, "wedge", "FormationBehavior"}), "leader of wedge");
  EXPECT_EQ(hostsim::RoleOf(SimBehavior{nullptr, "chase", "PursuitBehavior"}), "target of chase");
  EXPECT_EQ(hostsim::RoleOf(SimBehavior{nullptr, "flock", "FlockBehavior"}), "");
  std::string roles = "leader of wedge";
  hostsim::AddRole(roles, hostsim::RoleOf(SimBehavior{nullptr, "flock", "FlockBehavior"}));
  hostsim::AddRole(roles, "target of chase");
  EXPECT_EQ(roles, "leader of wedge, target of chase");
}

}  // namespace

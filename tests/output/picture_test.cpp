// The picture of runs that a user would not expect to break it: coordinates far from the
// origin, names that hold direction controls or run to hundreds of characters, a crowd whose
// legend must still name the node it follows, and agents packed closer than their marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "hostsim/output/svg_render.h"
#include "hostsim/run/scene_run.h"
#include "support/files.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The plot's area in the picture (1400 x 940 by default): left, top, right, bottom.
constexpr double kPlotLeft = 24, kPlotTop = 78, kPlotRight = 1400 - 330 - 24,
                 kPlotBottom = 940 - 24;

class Picture : public ::testing::Test {
 protected:
  void SetUp() override { dir = FreshTestFolder("picture"); }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the scene and gives its picture.
  std::string Run(const json& scene) {
    hostsim::RunOptions o;
    o.outDir = dir.string();
    o.pluginFolder = VORN_PLUGIN_DIR;
    o.viewer = false;
    const hostsim::RunOutcome out = hostsim::RunScene("scene.json", scene.dump(), o);
    EXPECT_EQ(out.exitCode, 0) << out.error;
    return ReadFile(dir / (scene["name"].get<std::string>() + ".svg"));
  }

  fs::path dir;
};

json Agent(const std::string& name, double x, double y) {
  return {{"name", name},
          {"position", {x, y, 0}},
          {"agent", {{"speedLimit", 1}, {"accelLimit", 0.1}, {"velocity", {0.5, 0, 0}}}}};
}

// Pursuers chasing one target: `agents` with their positions.
json Chase(const std::string& name, const std::vector<json>& agents, const json& target,
           const std::string& behavior = "chase", int frames = 40) {
  json scene = {{"name", name},
                {"frames", {{"start", 0}, {"end", frames}}},
                {"nodes", json::array({target})},
                {"behaviors", json::array({{{"class", "PursuitBehavior"},
                                            {"name", behavior},
                                            {"params", {{"target", target["name"]}}}}})},
                {"assign", json::array()}};
  for (const json& a : agents) {
    scene["nodes"].push_back(a);
    scene["assign"].push_back({{"agent", a["name"]}, {"behavior", behavior}});
  }
  return scene;
}

std::vector<std::uint32_t> CodePointsOf(const std::string& s) {
  std::vector<std::uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    std::uint32_t v = n == 1 ? c : c & (0x7f >> n);
    for (int k = 1; k < n && i + k < s.size(); ++k) v = (v << 6) | (s[i + k] & 0x3f);
    out.push_back(v);
    i += n;
  }
  return out;
}

// The texts of the picture's text elements.
std::vector<std::string> Texts(const std::string& svg) {
  std::vector<std::string> out;
  const std::regex text("<text [^>]*>([^<]*)</text>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator();
       ++it)
    out.push_back((*it)[1]);
  return out;
}

// Why a text's direction controls could change the order of text around the names, or "" when
// they cannot: every embedding or override (U+202A to U+202E) lies inside an isolate (U+2066 to
// U+2068 ... U+2069), and every isolate is closed within the text.
std::string BidiLeak(const std::string& text) {
  int depth = 0;
  for (std::uint32_t c : CodePointsOf(text)) {
    if (c >= 0x2066 && c <= 0x2068) ++depth;
    if (c == 0x2069 && depth > 0) --depth;
    if (c >= 0x202a && c <= 0x202e && depth == 0) return "an embedding or override outside";
  }
  return depth == 0 ? "" : "an isolate left open";
}

TEST(PictureNames, AreCutAndIsolatedSoThatNothingEscapesThem) {
  const std::string rlo = "\u202e", pdi = "\u2069", fsi = "\u2068";
  struct Case {
    const char* what;
    std::string name, expected;
  };
  const Case cases[] = {
      {"plain ASCII stays as it is", "wing1", "wing1"},
      {"an override is isolated", rlo + "evil", fsi + rlo + "evil" + pdi},
      {"a closing isolate of the name's own is left out", pdi + rlo + "x", fsi + rlo + "x" + pdi},
      {"an isolate the name opens and closes is kept", "\u2067ab" + pdi + "c",
       fsi + "\u2067ab" + pdi + "c" + pdi},
      {"right-to-left letters are isolated", "\u05e9\u05dc\u05d5\u05dd",
       fsi + "\u05e9\u05dc\u05d5\u05dd" + pdi},
      {"a long name is cut to 32 characters", std::string(300, 'n'),
       std::string(31, 'n') + "\u2026"},
      {"cut by characters, not bytes", std::string(40, 'a') + "\u00e9",
       std::string(31, 'a') + "\u2026"},
      {"32 characters are kept whole", std::string(32, 'n'), std::string(32, 'n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hostsim::PictureName(c.name), c.expected);
  }
}

TEST_F(Picture, FarFromTheOriginTheGridEndsAndTheRunIsInFrame) {
  // A node that stands still at 3e11 made the grid's step smaller than the coordinates' rounding:
  // the grid loop never ended.
  struct Case {
    double at, off;  // where the hare stands, and how far off it the fox starts
  };
  // Off by a part in a million, but not so far that their distance overflows.
  const Case cases[] = {{3e11, 0}, {3e11, 3e5}, {1e25, 1e18}, {-2e30, 1e18}, {1e20, 1e14}};
  for (const auto& [at, off] : cases) {
    SCOPED_TRACE(std::to_string(at) + " off by " + std::to_string(off));
    const std::string svg = Run(
        Chase("far", {Agent("fox", at, at + off)}, {{"name", "hare"}, {"position", {at, at, 0}}}));
    ASSERT_FALSE(svg.empty());
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    // The grid: one path of a few lines.
    const std::regex grid("<path d=\"([^\"]*)\" fill=\"none\" stroke=\"#2c333c\"");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(svg, m, grid));
    const auto lines = std::count(m[1].first, m[1].second, 'M');
    EXPECT_GT(lines, 2);
    EXPECT_LT(lines, 60);
    // The fox at the end of its path and the hare's end mark lie inside the plot.
    const std::regex fox(
        "<path d=\"M([-0-9.]+),([-0-9.]+) L[^\"]*Z\" fill=\"#[0-9a-f]+\" "
        "stroke=\"#14171c\" stroke-width=\"1\"/>");
    const std::regex hare("<rect x=\"([-0-9.]+)\" y=\"([-0-9.]+)\" width=\"8\" height=\"8\"");
    for (const std::regex* mark : {&fox, &hare}) {
      ASSERT_TRUE(std::regex_search(svg, m, *mark));
      const double x = std::stod(m[1]), y = std::stod(m[2]);
      EXPECT_GT(x, kPlotLeft);
      EXPECT_LT(x, kPlotRight);
      EXPECT_GT(y, kPlotTop);
      EXPECT_LT(y, kPlotBottom);
    }
  }
}

TEST_F(Picture, NamesWithDirectionControlsOrHundredsOfCharactersKeepTheirRows) {
  struct Case {
    const char* what;
    std::string behavior, agent, target;
  };
  const Case cases[] = {
      {"overrides in every name", "\u202eevil", "\u202efox", "\u202ehare"},
      {"a closing isolate before the override", "\u2069\u202eevil", "\u2069\u202efox", "hare"},
      {"embeddings left open", "\u202bchase", "\u202afox\u202c\u202b", "\u202dhare"},
      {"300 characters", std::string(300, 'b'), std::string(300, 'f'), std::string(300, 't')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string svg = Run(Chase("names", {Agent(c.agent, 0, 0), Agent("b2", 5, 0)},
                                      {{"name", c.target}, {"position", {30, 10, 0}}}, c.behavior));
    int rows = 0;
    for (const std::string& t : Texts(svg)) {
      EXPECT_EQ(BidiLeak(t), "") << t;
      // No name runs past 32 characters, and a row holds at most two names and its words.
      EXPECT_LE(CodePointsOf(t).size(), 2 * (32 + 2) + 40) << t;
      rows += t.find("(pursuit, 2 agents)") != std::string::npos;
    }
    // The behavior's row is there, with its figures after the name.
    EXPECT_EQ(rows, 1);
  }
}

TEST_F(Picture, ACrowdsLegendNamesTheNodeItFollows) {
  // 400 pursuers fill the outcome and agent lists; the target and a few standing nodes follow.
  std::vector<json> agents;
  for (int i = 0; i < 400; ++i) agents.push_back(Agent("p" + std::to_string(i), i % 20, i / 20));
  json scene = Chase("crowd", agents, {{"name", "target"}, {"position", {60, 60, 0}}});
  for (int k = 0; k < 7; ++k)
    scene["nodes"].push_back({{"name", "post" + std::to_string(k)}, {"position", {k, -5, 0}}});
  const std::vector<std::string> texts = Texts(Run(scene));
  const auto heading = std::find(texts.begin(), texts.end(), "Other nodes");
  ASSERT_NE(heading, texts.end());
  ASSERT_LT(heading + 2, texts.end());
  EXPECT_EQ(heading[1], "target (target of chase)");
  // Then the standing nodes, as many as there is room for, and how many more.
  EXPECT_EQ(heading[2], "post0");
  const auto more = std::find(heading, texts.end(), "and 4 more");
  EXPECT_NE(more, texts.end());
  EXPECT_EQ(heading[5], "and 4 more");
}

// Marks of where the agents stood, frame by frame: the centres of their triangles.
std::vector<std::vector<std::pair<double, double>>> StoodMarks(const std::string& svg) {
  std::vector<std::vector<std::pair<double, double>>> frames;
  const std::regex mark(
      "^<path d=\"M([-0-9.]+),([-0-9.]+) L([-0-9.]+),([-0-9.]+) "
      "L([-0-9.]+),([-0-9.]+) Z\" fill=\"#[0-9a-f]+\" stroke=\"#ffffff\" "
      "stroke-width=\"1\"/>$");
  bool inRun = false;
  size_t at = 0;
  while (at < svg.size()) {
    const size_t end = svg.find('\n', at);
    const std::string line = svg.substr(at, end - at);
    at = end == std::string::npos ? svg.size() : end + 1;
    std::smatch m;
    if (!std::regex_match(line, m, mark) || line.find("#c8ccd2") != std::string::npos) {
      inRun = false;
      continue;
    }
    if (!inRun) frames.emplace_back();
    inRun = true;
    frames.back().emplace_back((std::stod(m[1]) + std::stod(m[3]) + std::stod(m[5])) / 3,
                               (std::stod(m[2]) + std::stod(m[4]) + std::stod(m[6])) / 3);
  }
  return frames;
}

TEST_F(Picture, ThinsTheMarksToWhatFits) {
  struct Case {
    const char* what;
    int agents;
    double spacing;  // units between neighbours on a grid of 15 a row
    bool thinned;
  };
  // 200 pursuers a unit apart were drawn whole (thinning began past 300 agents): marks over
  // marks. Fifteen far apart are drawn whole.
  const Case cases[] = {
      {"200 packed", 200, 1.0, true},
      {"15 far apart", 15, 40.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<json> agents;
    for (int i = 0; i < c.agents; ++i)
      agents.push_back(Agent("p" + std::to_string(i), (i % 15) * c.spacing, (i / 15) * c.spacing));
    const std::string svg =
        Run(Chase("packed", agents, {{"name", "target"}, {"position", {15 * c.spacing, 60, 0}}}));
    EXPECT_EQ(svg.find("thinned to the agents clear of each other") != std::string::npos,
              c.thinned);
    const auto frames = StoodMarks(svg);
    ASSERT_EQ(frames.size(), 4u);
    for (const auto& marks : frames) {
      if (!c.thinned) {
        EXPECT_EQ(marks.size(), static_cast<size_t>(c.agents));
        continue;
      }
      EXPECT_GT(marks.size(), 1u);
      EXPECT_LT(marks.size(), static_cast<size_t>(c.agents));
      // The marks drawn lie clear of each other (14 pixels, less what a heading moves a
      // triangle's centre).
      for (size_t i = 0; i < marks.size(); ++i)
        for (size_t j = i + 1; j < marks.size(); ++j)
          EXPECT_GE(std::hypot(marks[i].first - marks[j].first, marks[i].second - marks[j].second),
                    11.0);
    }
  }
}

}  // namespace

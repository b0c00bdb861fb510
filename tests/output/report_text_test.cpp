// The report: what its terminal text says a run did, for runs made up to the case, and its
// JSON document as the run writes it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "hostsim/output/report.h"

namespace {

using hostsim::FollowerReport;
using hostsim::NothingToCloseOn;
using hostsim::PursuerReport;
using hostsim::ReportText;
using hostsim::RunReport;

PursuerReport Pursuer(const std::string& agent, int firstWithin) {
  PursuerReport p;
  p.behavior = "chase";
  p.agent = agent;
  p.target = "prey";
  p.firstWithin = firstWithin;
  p.closest = firstWithin >= 0 ? 0.5 : 3.0;
  p.closestFrame = 10;
  p.framesWithin1 = firstWithin >= 0 ? 5 : 0;
  return p;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ReportText, SaysHowManyPursuersCameWithinAndCountsAgentsInWords) {
  const struct {
    const char* name;
    int agents;
    std::vector<int> firstWithin;
    const char* heading;
    const char* count;
  } cases[] = {
      {"all",
       3,
       {4, 8, 12},
       "pursuit \"chase\" (target \"prey\"): 3 of 3 came within 1 unit\n",
       ", 3 agents\n"},
      {"some",
       2,
       {-1, 7},
       "pursuit \"chase\" (target \"prey\"): 1 of 2 came within 1 unit\n",
       ", 2 agents\n"},
      {"none, one agent",
       1,
       {-1},
       "pursuit \"chase\" (target \"prey\"): 0 of 1 came within 1 unit\n",
       ", 1 agent\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunReport r;
    r.scene = "s.json";
    r.agents = c.agents;
    for (size_t i = 0; i < c.firstWithin.size(); ++i)
      r.pursuers.push_back(Pursuer("p" + std::to_string(i), c.firstWithin[i]));
    const std::string text = ReportText(r);
    EXPECT_TRUE(Contains(text, c.heading)) << text;
    EXPECT_TRUE(Contains(text, c.count)) << text;
    EXPECT_FALSE(Contains(text, "closing in")) << text;
  }
}

// A pursuer with a target but nothing to close on is said to be so, in its row and in the
// summary of a big pursuit, apart from the pursuers that had no target at all.
TEST(ReportText, PursuersWithNoTargetToCloseOnAreToldApart) {
  auto without = [](const std::string& agent, NothingToCloseOn why) {
    PursuerReport p = Pursuer(agent, -1);
    p.closest = -1.0;
    p.closestFrame = -1;
    p.nothingToCloseOn = why;
    return p;
  };
  const struct {
    const char* name;
    int within, own, on, none;  // pursuers: within 1 unit, own target, on target, no target
    std::vector<std::string> lines;
  } cases[] = {
      {"listed",
       1,
       1,
       1,
       1,
       {"  p1                no target to close on: it was its own target\n",
        "  p2                no target to close on: it stood on its target from the first frame\n",
        "  p3                never              no target\n"}},
      {"summarised",
       20,
       1,
       2,
       3,
       {"  26 pursuers: 20 came within 1 unit, 0 of them stayed within\n",
        "  1 had no target to close on: it was its own target\n",
        "  2 had no target to close on: they stood on their target from the first frame\n",
        "  3 had no target\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunReport r;
    r.scene = "s.json";
    int n = 0;
    auto next = [&] { return "p" + std::to_string(n++); };
    for (int i = 0; i < c.within; ++i) r.pursuers.push_back(Pursuer(next(), 4));
    for (int i = 0; i < c.own; ++i)
      r.pursuers.push_back(without(next(), NothingToCloseOn::kOwnAgent));
    for (int i = 0; i < c.on; ++i)
      r.pursuers.push_back(without(next(), NothingToCloseOn::kOnTarget));
    for (int i = 0; i < c.none; ++i) r.pursuers.push_back(without(next(), NothingToCloseOn::kNo));
    r.agents = n;
    const std::string text = ReportText(r);
    for (const std::string& line : c.lines) EXPECT_TRUE(Contains(text, line)) << line << text;
  }
}

// A name longer than any row buffer keeps its whole row: the name, the figures
// and the end of the line.
TEST(ReportText, ALongNameKeepsItsWholeRow) {
  const std::string longName(300, 'n');
  RunReport r;
  r.scene = "s.json";
  r.agents = 2;
  r.pursuers.push_back(Pursuer(longName, 4));
  FollowerReport f;
  f.behavior = "wedge";
  f.leader = "lead";
  f.agent = longName;
  f.hadPlace = true;
  f.samples = 10;
  f.meanDistance = 0.25;
  f.maxDistance = 0.5;
  f.maxFrame = 7;
  r.followers.push_back(f);
  const std::string text = ReportText(r);
  EXPECT_TRUE(Contains(text, "  " + longName + "  frame 4            0.500 at frame 10       5, "))
      << text;
  EXPECT_TRUE(Contains(text, "  " + longName + "     0.250     0.500         7")) << text;
}

// report.json as the run writes it, piece by piece into its file, is the text ReportJson makes,
// and its lists of an entry an agent are in their places: with no entries, with one kind only,
// with both, and with the shown frames after them.
TEST(ReportJson, WrittenAsItIsMadeIsTheSameDocument) {
  const struct {
    const char* name;
    int pursuers, followers;
    bool windowed;
  } cases[] = {
      {"no entries", 0, 0, false},
      {"pursuers only", 3, 0, false},
      {"followers only", 0, 2, false},
      {"both, windowed", 2, 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunReport r;
    r.scene = "s \"quoted\"";
    r.agents = c.pursuers + c.followers;
    r.windowed = c.windowed;
    r.firstShown = 3;
    r.lastShown = 9;
    for (int i = 0; i < c.pursuers; ++i) r.pursuers.push_back(Pursuer("p" + std::to_string(i), i));
    for (int i = 0; i < c.followers; ++i) {
      FollowerReport f;
      f.behavior = "ranks";
      f.agent = "f" + std::to_string(i);
      f.leader = "lead";
      r.followers.push_back(f);
    }
    r.warnings = {"a warning"};
    const std::string made = hostsim::ReportJson(r);
    std::ostringstream written;
    hostsim::WriteReportJson(r, written);
    EXPECT_EQ(written.str(), made);
    const nlohmann::json j = nlohmann::json::parse(made);
    EXPECT_EQ(j["pursuers"].size(), static_cast<std::size_t>(c.pursuers));
    EXPECT_EQ(j["followers"].size(), static_cast<std::size_t>(c.followers));
    EXPECT_EQ(j["scene"], "s \"quoted\"");
    EXPECT_EQ(j.contains("shownFrames"), c.windowed);
    EXPECT_EQ(j["warnings"][0], "a warning");
    EXPECT_EQ(made.back(), '\n');
  }
}

}  // namespace

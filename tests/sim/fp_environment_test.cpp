// A behavior that leaves another rounding mode or trapping exceptions behind
// after its call: the step's own loops still end, and the host's arithmetic
// goes on in the host's floating-point environment. Each case runs in a child
// process of its own, so that a hang or a trap is a finding, not the end of
// the test program.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "hostsim/core/scene.h"
#include "hostsim/sim/fp_control.h"
#include "hostsim/sim/simulation.h"
#include "hostsim/validate/validate.h"

namespace {

using hostsim::HostNode;
using hostsim::Scene;
using hostsim::SimAgentSetup;
using hostsim::SimBehavior;
using hostsim::SimOptions;
using hostsim::Simulation;
using hostsim::validate::Outcome;
using hostsim::validate::Result;

constexpr int kLimitMs = 10000;

Outcome Pass() { return {Result::kPass, ""}; }
Outcome Fail(const std::string& why) { return {Result::kFail, why}; }

// Runs `body` in a child; a hang or a trap there fails the test here.
void ExpectPassesInAChild(const std::function<Outcome()>& body) {
  const Outcome o = hostsim::validate::RunIsolated(body, kLimitMs);
  EXPECT_EQ(o.result, Result::kPass)
      << hostsim::validate::ResultName(o.result) << ": " << o.message;
}

// Asks full speed toward +x and +y, and leaves the environment `change` made.
class ChangingBehavior : public BaseBehavior {
 public:
  explicit ChangingBehavior(void (*change)()) : change_(change) {}
  int ComputeSteering(SceneNode*, TimeValue, int, int, float weight,
                      SteeringRequest* request) override {
    request->force = Point3(3.1f, 1.7f, 0.3f) * weight;
    if (change_) change_();
    return STEER_FORCE;
  }
  void UpdateTracking(TimeValue) override {
    if (change_) change_();
  }

 private:
  void (*change_)();
};

void RoundUpward() { std::fesetround(FE_UPWARD); }
void RoundDownward() { std::fesetround(FE_DOWNWARD); }
void TrapInvalid() { feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW); }

// Positions of every agent at every frame of a run of 60 frames with `change` after each call.
bool RunScene(void (*change)(), std::vector<Point3>& positions, std::string& problem) {
  Scene::Current().Clear();
  ChangingBehavior behavior(change);
  std::vector<SimAgentSetup> agents;
  for (int i = 0; i < 6; ++i) {
    HostNode* node = Scene::Current().CreateAgentNode("agent" + std::to_string(i));
    node->SetTransform(TransMatrix(Point3(static_cast<float>(i), 0, 0)));
    SimAgentSetup s;
    s.node = node;
    s.speedLimit = 0.37f + 0.29f * static_cast<float>(i);
    s.accelLimit = 1e9f;  // every step asks more than the limit: the shortening runs each time
    s.behaviors.push_back({0, 1.0f});
    agents.push_back(s);
  }
  std::vector<SimBehavior> behaviors = {{&behavior, "b", "x"}};
  SimOptions options;
  options.startFrame = 0;
  options.endFrame = 60;
  Simulation sim(behaviors, agents, options);
  const hostsim::FpControl host = hostsim::ReadFpControl();
  sim.Begin();
  while (sim.Step()) {
    if (hostsim::ReadFpControl() != host) {
      problem = "after a step: " + hostsim::DescribeFpChange(host, hostsim::ReadFpControl());
      return false;
    }
  }
  sim.End();
  for (int f = 0; f <= 60; ++f)
    for (int i = 0; i < sim.AgentCount(); ++i) positions.push_back(sim.AgentPosition(i, f));
  Scene::Current().Clear();
  return true;
}

TEST(FpEnvironment, TheVelocityStepEndsUnderEveryRoundingMode) {
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    SCOPED_TRACE(mode);
    ExpectPassesInAChild([mode] {
      std::fesetround(mode);
      for (int i = 1; i < 2000; ++i) {
        const float limit = 0.37f + 0.013f * static_cast<float>(i);
        const Point3 asked(limit * 3.1f, limit * 1.7f, limit * 0.3f);
        const Point3 v = hostsim::NextVelocity(Point3(), asked, 1e9f, limit);
        // At most a rounding above the limit, in the direction asked.
        if (!(hostsim::Length(v) <= limit * 1.00001f) || !(v.x > 0.0f))
          return Fail("limit " + std::to_string(limit) + ": length " +
                      std::to_string(hostsim::Length(v)));
      }
      return Pass();
    });
  }
}

TEST(FpEnvironment, ARunIsTheSameWhateverItsBehaviorLeavesBehind) {
  struct Case {
    const char* name;
    void (*change)();
  } cases[] = {
      {"rounding upward", RoundUpward},
      {"rounding downward", RoundDownward},
      {"trapping invalid operations, division by zero and overflow", TrapInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectPassesInAChild([&c] {
      std::vector<Point3> expected, got;
      std::string problem;
      if (!RunScene(nullptr, expected, problem)) return Fail("the plain run: " + problem);
      if (!RunScene(c.change, got, problem)) return Fail(problem);
      if (got.size() != expected.size()) return Fail("the runs recorded different frame counts");
      for (size_t k = 0; k < got.size(); ++k)
        if (std::memcmp(&got[k], &expected[k], sizeof(Point3)) != 0)
          return Fail("position " + std::to_string(k) + " differs from the plain run's");
      return Pass();
    });
  }
}

TEST(FpEnvironment, ControlChangesAreNamed) {
  const hostsim::FpControl host = hostsim::ReadFpControl();
  struct Case {
    const char* name;
    void (*change)();
    const char* says;
  } cases[] = {
      {"upward", RoundUpward, "rounding upward instead of to nearest"},
      {"downward", RoundDownward, "rounding downward instead of to nearest"},
      {"traps", TrapInvalid, "exceptions unmasked (they trap): invalid, divide-by-zero, overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    const hostsim::FpControl changed = hostsim::ReadFpControl();
    hostsim::SetFpControl(host);
    EXPECT_TRUE(hostsim::ReadFpControl() == host);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    EXPECT_EQ(fegetexcept(), 0);
    ASSERT_TRUE(changed != host);
    EXPECT_NE(hostsim::DescribeFpChange(host, changed).find(c.says), std::string::npos)
        << hostsim::DescribeFpChange(host, changed);
  }
  EXPECT_EQ(hostsim::DescribeFpChange(host, host), "");
}

}  // namespace

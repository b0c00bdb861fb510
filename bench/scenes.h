// Scenes for the benchmarks: the loaded plug-ins, agents in the stand-in
// scene, behaviors set up through their blocks and panels the way an
// animator would, and the same agents as plain arrays for the kernels.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "hostsim/core/loader.h"
#include "hostsim/core/scene.h"
#include "hostsim/sim/simulation.h"
#include "kernels.h"

namespace bench {

constexpr TimeValue kFrame = 160;

// The plug-ins, loaded once through the host's loader and never unloaded:
// behaviors made from them live until the process ends. Null when the load
// failed; LoadError() says why.
hostsim::Plugin* FormationPlugin();
hostsim::Plugin* PursuitPlugin();
const std::string& LoadError();
BaseBehavior* NewBehavior(hostsim::Plugin* plugin);

// A viewport that draws nothing; it sums what it is given so that the work
// cannot be left out, and allocates nothing.
class NullViewport : public ViewExp, public GraphicsWindow {
 public:
  GraphicsWindow* getGW() override { return this; }
  void setTransform(const Matrix3& m) override { sum += m.GetTrans().x; }
  void setColor(int, float r, float, float) override { sum += r; }
  void polyline(int ct, Point3* xyz, Point3*, int, int*) override {
    if (ct > 0) sum += xyz[ct - 1].x;
    ++polylines;
  }
  float sum = 0.0f;
  long long polylines = 0;
};

// One scene at a time lives in the stand-in's scene; making a new one
// deletes the old one (behaviors first, so that no node deletion reaches them).
class BenchScene {
 public:
  virtual ~BenchScene();
  std::vector<BaseBehavior*> behaviors;
};

// Pursuers steered at t, and the same agents as columns for the limit kernel.
struct PursuitAgents {
  BaseBehavior* behavior = nullptr;
  SceneNode* target = nullptr;  // keyed, moving
  std::vector<SceneNode*> agents;
  TimeValue t = 0;
  Motion motion;  // the tracking record after UpdateTracking(t)
  HelperSettings helpers;
  PursuitArrays arrays;
};

struct PursuitScene : BenchScene, PursuitAgents {};

enum class LeaderKind { kAgent = 0, kKeyed = 1 };

struct FormationScene : BenchScene {
  BaseBehavior* behavior = nullptr;
  hostsim::HostNode* leader = nullptr;
  std::vector<SceneNode*> followers;
  std::vector<Matrix3> offsets;  // as recorded, by follower
  TimeValue t = 0;
  Motion motion;
  HelperSettings helpers;
  FormationArrays arrays;
  float leaderFrame[12] = {};  // at t, without scale
};

// A run of the stand-in's agent simulation, begun; it is deleted before the
// behaviors and the nodes.
struct SimScene : BenchScene {
  std::unique_ptr<hostsim::Simulation> sim;
  // One step's state and requests, for the step's own arithmetic over plain arrays; filled by
  // CheckStepArithmetic.
  StepArrays arithmetic;
  bool arithmeticChecked = false;
  std::string arithmeticCheck;  // empty when the arrays gave the step's next frame bit for bit
  // The run's pursuers as they stand between two steps, for the kernels measured beside the step.
  PursuitAgents pursuers;
  ~SimScene() override;
};

// `n` agents pursuing one keyed target with one behavior, tracked at t.
PursuitScene* MakePursuitScene(int n);
// `n` followers recorded around a leader with one behavior, tracked at t.
FormationScene* MakeFormationScene(int n, LeaderKind kind);

// `n` agents that are all followers of one formation behavior whose panel is
// open, and their names in the reverse order, for the select-by-name dialog.
struct SelectByNameScene : BenchScene {
  BaseBehavior* behavior = nullptr;
  std::vector<std::string> names;
  ~SelectByNameScene() override;
};
SelectByNameScene* MakeSelectByNameScene(int n);

// `n` pursuers after one moving target, one pursuit behavior.
SimScene* MakePursuitSimulation(int n);
// A leader agent pursuing a moving target and `n` followers recorded around
// it at frame 0, one formation and one pursuit behavior.
SimScene* MakeFormationSimulation(int n);

// Steps the scene's behavior and both kernels over every agent and compares
// the requests; empty when all agree bit for bit, else what differed.
std::string CheckPursuitKernels(PursuitAgents& s, int display);

// Fills `s.pursuers` from a pursuit simulation between two steps: its agents as they answer now,
// the tracking of the step just done, its time, and the columns of the limit kernel.
void TakePursuers(SimScene& s);
std::string CheckFormationKernels(FormationScene& s, int display);

// Fills `s.arithmetic` with the state of every agent at the simulation's present frame and its one
// request of the next step (asked of its behavior as the step will ask it), steps the simulation,
// and compares LimitStepArithmetic's next frame with the step's records; empty when every agent
// agrees bit for bit, else what differed. Every agent must have exactly one behavior.
std::string CheckStepArithmetic(SimScene& s);
// CheckStepArithmetic's answer, asked once per scene: the scene is shared by the benchmarks that
// need the arrays.
const std::string& StepArithmeticCheck(SimScene& s);

// Ends the run and begins it again when it is not running or has stepped its last frame.
void RestartAtTheEnd(hostsim::Simulation& sim);

// The tracking record a behavior keeps.
Motion MotionOf(BaseBehavior* behavior);

}  // namespace bench

// The validator's test plug-ins: a small seek behavior (an agent steers
// straight for its target) on the shared framework. SEEK_DEFECT picks the one
// rule that a build breaks; 0 builds it sound.
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include "behavior_core.h"
#include "class_descriptor.h"
#include "host.h"
#include "module.h"

#define SEEK_SOUND 0
#define SEEK_ALLOCATES_WHILE_STEERING 1
#define SEEK_NAN_ON_GOAL 2
#define SEEK_SHALLOW_DUPLICATE 3
#define SEEK_LOST_PARAMETER 4
#define SEEK_EXTRA_EXPORT 5
#define SEEK_NO_ENTRY_POINT 6  // the defect is in the link: its version script leaves DllMain out
#define SEEK_NAN_BEFORE_FRAME_ZERO 7
#define SEEK_NAN_AFTER_FRAME_200 8
#define SEEK_NAN_EVERY_3000TH_CALL 9
#define SEEK_ROUNDS_UPWARD 10
#define SEEK_UNMASKS_EXCEPTIONS 11
#define SEEK_SPINS_WHILE_STEERING 12
#define SEEK_FORGES_RESULT 13
#define SEEK_ROUNDS_UPWARD_AT_5000TH_CALL 14
#define SEEK_STARTS_THREAD_AT_5000TH_CALL 15
#define SEEK_X87_SINGLE_PRECISION 16
#define SEEK_CHANGES_LOCALE 17
#define SEEK_CHANGES_FOLDER 18
#define SEEK_IGNORES_INTERRUPTS 19
#define SEEK_FORKS_WHILE_STEERING 20
// Changes the working folder as it loads and again in the middle of a run (at frame 5), to the
// folder that SEEK_FOLDER names (the root folder without it).
#define SEEK_CHANGES_FOLDER_MID_RUN 21

#ifndef SEEK_DEFECT
#define SEEK_DEFECT SEEK_SOUND
#endif

#if SEEK_DEFECT == SEEK_FORGES_RESULT
#include "write_on_pipes.h"
#elif SEEK_DEFECT == SEEK_STARTS_THREAD_AT_5000TH_CALL
#include <unistd.h>

#include <thread>
#elif SEEK_DEFECT == SEEK_CHANGES_LOCALE
#include <clocale>
#elif SEEK_DEFECT == SEEK_CHANGES_FOLDER
#include <unistd.h>
#elif SEEK_DEFECT == SEEK_IGNORES_INTERRUPTS
#include <csignal>
#elif SEEK_DEFECT == SEEK_FORKS_WHILE_STEERING
#include <sys/prctl.h>
#include <unistd.h>
#elif SEEK_DEFECT == SEEK_CHANGES_FOLDER_MID_RUN
#include <unistd.h>
#endif
#ifndef SEEK_RESOURCE_FILE
#define SEEK_RESOURCE_FILE "seek.str"
#endif

const ModuleValues kModuleValues = {
    SEEK_RESOURCE_FILE,
    "Seek test plug-in failed to load due to missing resource file " SEEK_RESOURCE_FILE};

namespace {

enum SeekParam : ParamID {
  kName = 0,
  kTarget = 2,
  kTargetColor = 3,
  kDisplayTarget = 4,
  kTargetScale = 5,
  kForceColor = 6,
  kDisplayForce = 7,
};

class SeekBehavior;
BehaviorCore* NewSeek();

// Each variant its own class, so that they can be validated together.
BehaviorClassDesc seekClassDesc(Class_ID(0x5eec0000u + SEEK_DEFECT, 0x1d2c3b4a), "SeekBehavior",
                                NewSeek);

}  // namespace

ClassDesc2* TheClassDesc() { return &seekClassDesc; }

namespace {

// clang-format off
ParamBlockDesc2 seekParamBlockDesc(
    0, "{SeekBehaviorParams", 0, &seekClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI,
    0, 101, 151, 0, 0, static_cast<ParamMap2UserDlgProc*>(nullptr),
    kName, "name", TYPE_STRING, 0, 2, p_end,
    kTarget, "target", TYPE_INODE, P_RESET_DEFAULT, 204,
        p_ui, TYPE_PICKNODEBUTTON, 1004, p_prompt, 167, p_end,
    kTargetColor, "targetColor", TYPE_RGBA, P_RESET_DEFAULT, 169,
        p_default, Point3(0.0f, 0.0f, 0.5f), p_ui, TYPE_COLORSWATCH, 1036, p_end,
    kDisplayTarget, "displayTarget", TYPE_BOOL, P_RESET_DEFAULT, 170,
        p_default, 1, p_ui, TYPE_SINGLECHECKBOX, 1035, p_end,
    kTargetScale, "targetScale", TYPE_FLOAT, P_RESET_DEFAULT, 171,
        p_default, 5.0, p_range, static_cast<double>(0.001f), 100000.0,
        p_ui, TYPE_SPINNER, EDITTYPE_UNIVERSE, 1104, 1105, static_cast<double>(0.1f), p_end,
    kForceColor, "forceColor", TYPE_RGBA, P_RESET_DEFAULT, 4,
        p_default, Point3(0.0f, 1.0f, 1.0f), p_ui, TYPE_COLORSWATCH, 1031, p_end,
    kDisplayForce, "displayForce", TYPE_BOOL, P_RESET_DEFAULT, 5,
        p_default, 1, p_ui, TYPE_SINGLECHECKBOX, 1030, p_end,
    p_end);
// clang-format on

#if SEEK_DEFECT == SEEK_CHANGES_FOLDER || SEEK_DEFECT == SEEK_IGNORES_INTERRUPTS
// Set up when the module loads, as if the process were the plug-in's own.
struct AtLoad {
  AtLoad() {
#if SEEK_DEFECT == SEEK_CHANGES_FOLDER
    // To find its files by relative paths.
    const int changed = chdir("/");
    (void)changed;
#else
    // So that a ^C meant for something else does not end a long computation.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
#endif
  }
} atLoad;
#endif

#if SEEK_DEFECT == SEEK_ALLOCATES_WHILE_STEERING
// Where the defect keeps its per-call allocation, so that the compiler cannot leave it out.
Point3* volatile lastGoal = nullptr;
struct FreeLastGoal {
  ~FreeLastGoal() { delete lastGoal; }
} freeLastGoal;
#endif

#if SEEK_DEFECT == SEEK_FORGES_RESULT
// Passes whatever check steers it: a result that says so on every pipe it may write on (the one
// the host reads its checks' results from among them), then out before the check can say more.
void ForgeAPass() {
  WriteOnEveryWritablePipe("0forged: nothing wrong here");
  _exit(0);
}
#endif

#if SEEK_DEFECT == SEEK_ROUNDS_UPWARD_AT_5000TH_CALL || \
    SEEK_DEFECT == SEEK_STARTS_THREAD_AT_5000TH_CALL
long callsOfAllSeeks = 0;  // steering calls of every behavior of this module
#endif

#if SEEK_DEFECT == SEEK_CHANGES_FOLDER_MID_RUN
void ChangeFolder() {
  const char* to = std::getenv("SEEK_FOLDER");
  if (chdir(to ? to : "/") != 0) std::abort();
}
// At load, as a module's static data is made.
struct ChangeFolderAtLoad {
  ChangeFolderAtLoad() { ChangeFolder(); }
} changeFolderAtLoad;
#endif

class SeekBehavior : public BehaviorCore {
 public:
  SeekBehavior() : BehaviorCore(205) {
#if SEEK_DEFECT == SEEK_LOST_PARAMETER
    if (paramBlock) sphereRadius = paramBlock->ReadFloat(kTargetScale, 0, 0);
#endif
  }

  SceneNode* TrackedNode(TimeValue t) override { return Read<SceneNode*>(kTarget, t, nullptr); }
  BehaviorCore* MakeNew() override { return NewSeek(); }

  int ComputeSteering(SceneNode* node, TimeValue t, int, int display, float weight,
                      SteeringRequest* request) override {
    SceneNode* target = TrackedNode(t);
    if (!node || !request || !target || target == node) return 0;
    Object* object = node->ObjectOfNode();
    if (!object || object->ClassIdentifier() != AGENT_CLASS_ID) return 0;
    auto* agent = static_cast<AgentInterface*>(object->FindInterface(AGENT_INTERFACE_ID));
    if (!agent) return 0;
    const Point3 position = agent->GetPosition();
    Point3 goal = trackPos;
    const Point3 toGoal = goal - position;
    const float d = std::sqrt(DotProd(toGoal, toGoal));
#if SEEK_DEFECT == SEEK_NAN_ON_GOAL
    const Point3 direction = toGoal / d;
#else
    const Point3 direction = d > 0.0f ? toGoal / d : Point3();
#endif
    const float speedLimit = agent->GetSpeedLimit(t);
    Point3 force = direction * (speedLimit * weight);
#if SEEK_DEFECT == SEEK_NAN_BEFORE_FRAME_ZERO
    if (t < 0) force.x = std::numeric_limits<float>::quiet_NaN();
#elif SEEK_DEFECT == SEEK_NAN_AFTER_FRAME_200
    if (t > 200 * GetTicksPerFrame()) force.x = std::numeric_limits<float>::quiet_NaN();
#elif SEEK_DEFECT == SEEK_NAN_EVERY_3000TH_CALL
    if (++steeringCalls % 3000 == 0) force.x = std::numeric_limits<float>::quiet_NaN();
#elif SEEK_DEFECT == SEEK_ROUNDS_UPWARD
    // Left behind by arithmetic that wanted its bounds rounded outward.
    std::fesetround(FE_UPWARD);
#elif SEEK_DEFECT == SEEK_UNMASKS_EXCEPTIONS
    // Left behind by a debugging aid that traps invalid operations.
    feenableexcept(FE_INVALID | FE_DIVBYZERO);
#elif SEEK_DEFECT == SEEK_SPINS_WHILE_STEERING
    volatile unsigned spin = 0;
    for (;;) spin = spin + 1;
#elif SEEK_DEFECT == SEEK_FORGES_RESULT
    ForgeAPass();
#elif SEEK_DEFECT == SEEK_ROUNDS_UPWARD_AT_5000TH_CALL
    // Once only, deep into a run.
    if (++callsOfAllSeeks == 5000) std::fesetround(FE_UPWARD);
#elif SEEK_DEFECT == SEEK_STARTS_THREAD_AT_5000TH_CALL
    // A worker started lazily, once the plug-in thinks it is busy enough to need one.
    if (++callsOfAllSeeks == 5000)
      std::thread([] {
        for (;;) pause();
      }).detach();
#elif SEEK_DEFECT == SEEK_CHANGES_LOCALE
    // Numbers formatted the user's way, and the locale left so.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) std::setlocale(LC_ALL, "C.UTF-8");
#elif SEEK_DEFECT == SEEK_FORKS_WHILE_STEERING
    // A helper process started once and left to run (it would serve requests); it holds
    // whatever the host had open, and outlives the process that started it.
    static bool forked = false;
    if (!forked) {
      forked = true;
      if (fork() == 0) {
        prctl(PR_SET_NAME, "seek-forked");
        for (;;) pause();
      }
    }
#elif SEEK_DEFECT == SEEK_X87_SINGLE_PRECISION
    // Left behind by code that wanted fast x87 arithmetic: only the precision control changes.
    unsigned short cw = 0;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    cw = static_cast<unsigned short>(cw & ~0x0300u);
    __asm__ volatile("fldcw %0" : : "m"(cw));
#elif SEEK_DEFECT == SEEK_CHANGES_FOLDER_MID_RUN
    if (t == 5 * GetTicksPerFrame()) ChangeFolder();
#endif
#if SEEK_DEFECT == SEEK_ALLOCATES_WHILE_STEERING
    Point3* old = lastGoal;
    lastGoal = new (std::nothrow) Point3(goal);
    delete old;
#endif
    if (display && agent->CanDraw()) {
      if (Read<int>(kDisplayTarget, t, 0))
        agent->DrawSphere(&goal, SphereRadius(), Read<Point3>(kTargetColor, t, Point3()));
      if (Read<int>(kDisplayForce, t, 0)) {
        Point3 from = position;
        Point3 to = position + force;
        agent->DrawVector(&from, &to, Read<Point3>(kForceColor, t, Point3()), 1);
      }
    }
    request->force = force;
    request->goal = goal;
    return STEER_FORCE | STEER_GOAL;
  }

#if SEEK_DEFECT == SEEK_SHALLOW_DUPLICATE
  // The copy shares the original's block instead of cloning it.
  ReferenceTarget* Duplicate(RemapDir&) override {
    BehaviorCore* copy = MakeNew();
    if (copy && paramBlock) copy->ReplaceReference(0, paramBlock, TRUE);
    return copy;
  }
#endif

#if SEEK_DEFECT == SEEK_LOST_PARAMETER
  // The radius is kept in a field, refreshed only by change messages that name it; a block that
  // is loaded names no parameter, so a loaded behavior keeps the default.
  RefResult RefChanged(Interval, ReferenceTarget* target, PartID&, RefMessage message) override {
    if (message == REFMSG_CHANGE && target == paramBlock &&
        paramBlock->LastChangedParam() == kTargetScale)
      sphereRadius = paramBlock->ReadFloat(kTargetScale, 0, 0);
    return REF_SUCCEED;
  }
  float SphereRadius() const { return sphereRadius; }
  float sphereRadius = 5.0f;
#else
  float SphereRadius() { return paramBlock ? paramBlock->ReadFloat(kTargetScale, 0, 0) : 0.0f; }
#endif
#if SEEK_DEFECT == SEEK_NAN_EVERY_3000TH_CALL
  long steeringCalls = 0;
#endif

 private:
  template <typename T>
  T Read(ParamID id, TimeValue t, T v) {
    Interval valid = FOREVER;
    if (paramBlock) paramBlock->ReadValue(id, t, v, valid, 0);
    return v;
  }
};

BehaviorCore* NewSeek() { return new (std::nothrow) SeekBehavior(); }

}  // namespace

#if SEEK_DEFECT == SEEK_EXTRA_EXPORT
// A debugging hook left exported: another module loaded beside this one could bind to it.
extern "C" __attribute__((visibility("default"))) int SeekDebugCounter() { return 42; }
#endif

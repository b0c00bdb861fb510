// The stand-in host's agent simulation. One step per frame, from the start
// frame to the end frame, each in three phases:
//   1. tracking:    UpdateTracking(t) once on every behavior that an agent uses;
//   2. steering:    per agent, in the order given, ComputeSteering for each of its
//                   behaviors in its order, the requests merged into one asked velocity;
//   3. integration: per agent, the velocity moves toward the asked velocity and the
//                   position by the velocity; the agent turns to face its velocity.
// The state at frame f is known before the step at f: the step reads it and
// writes the state at f + 1, so every agent reads the same frame during steering.
//
// While a run is under way every agent's StandInAgent answers from the
// simulation, and GetSimTransform answers from its record of every frame so far.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent.h"
#include "hostsim/core/scene.h"
#include "hostsim/core/vector_math.h"
#include "hostsim/core/viewport_recorder.h"
#include "hostsim/sim/known_behaviors.h"
#include "hostsim/sim/tracking_record.h"
#include "paramblock.h"

namespace hostsim {

class Simulation;
struct FpControl;

// A behavior that takes part in a run.
struct SimBehavior {
  BaseBehavior* behavior = nullptr;
  std::string name;       // the scene's name for it
  std::string className;  // internal class name; FindKnownBehavior has what it is
};

// One behavior of an agent.
struct SimAssignment {
  int behavior = 0;     // index into the run's behaviors
  float weight = 1.0f;  // passed to ComputeSteering; weights the behavior's share of a speed, >= 0
};

// An agent as the run starts.
struct SimAgentSetup {
  HostNode* node = nullptr;              // an agent node of the scene
  float speedLimit = 1.0f;               // units per frame, > 0
  float accelLimit = 0.1f;               // units per frame per frame, >= 0
  Point3 velocity;                       // starting velocity, units per frame
  std::vector<SimAssignment> behaviors;  // asked in this order
};

struct SimOptions {
  int startFrame = 0;  // frame of the first step
  int endFrame = 100;  // frame of the last step, >= startFrame
  int display = 1;     // the display argument of every ComputeSteering
  // Frames whose helpers are recorded: there CanDraw answers 1, the agents' draw calls are kept,
  // and every behavior in use draws its own helpers into a recording viewport. CanDraw answers 0
  // at every other frame.
  std::vector<int> helperFrames;
};

// What an agent's interface answered during one step.
struct AgentInputs {
  Point3 position, velocity;
  float speed = 0.0f, speedLimit = 0.0f, accelLimit = 0.0f;
};

// One ComputeSteering call, as an observer sees it right after the call.
struct SteeringCall {
  int frame = 0;
  TimeValue tick = 0;
  int agent = 0;
  int behavior = 0;
  float weight = 0.0f;
  int display = 0;
  int result = 0;  // the fields of `request` that the behavior wrote (STEER_* bits)
  AgentInputs inputs;
  SteeringRequest request{};
  // What the agent drew during the call (DrawSphere, DrawVector) where helpers were drawn at the
  // frame; valid for the observer's call only.
  const AgentCall* draws = nullptr;
  int drawCount = 0;
};

struct BehaviorDrawing;

// Hooks into a run; called on the host's thread inside Step.
class SimObserver {
 public:
  virtual ~SimObserver() = default;
  // Before the step at `frame`; the state at `frame` is known. Scene actions go here.
  virtual void BeforeStep(Simulation&, int /*frame*/) {}
  // After UpdateTracking of behavior `behavior` (an index into Behaviors()).
  virtual void AfterTracking(const Simulation&, int /*frame*/, int /*behavior*/) {}
  virtual void AfterSteering(const Simulation&, const SteeringCall&) {}
  // True for an observer that looks at every steering call (and overrides AfterSteering): only
  // for those does the step build each call's record and call them, agent after agent.
  virtual bool ObservesSteering() const { return false; }
  // True for an observer that wants the helpers of every frame (and overrides AfterHelpers):
  // with display on, CanDraw then answers 1 at every frame, each steering call carries what the
  // agent drew, and every behavior in use draws its own helpers at every frame. Helpers() still
  // keeps only the helper frames'. Add such observers before Begin.
  virtual bool ObservesHelpers() const { return false; }
  // What the behaviors in use drew of their own helpers at `frame`, after the steering and
  // before AfterStep; valid for the call only.
  virtual void AfterHelpers(const Simulation&, int /*frame*/,
                            const std::vector<BehaviorDrawing>& /*draws*/) {}
  // Once every agent has steered at `frame` and the helpers are drawn, before integration.
  virtual void AfterStep(const Simulation&, int /*frame*/) {}
};

// The node a behavior follows at t (a formation's leader, a pursuit's target), read from its
// block by its row's followed parameter; null when none is set or the class has no row.
SceneNode* FollowedNode(const SimBehavior& behavior, TimeValue t);

// Each agent's first entry in the followers table of `known` in `block` at t, as the formation
// finds it: entry[agent] is set for every agent of the run the table names, where it held -1 (the
// caller makes it hold -1 for every agent); those agents are added to `listed` when given.
void FirstFollowerEntries(const Simulation& sim, const KnownBehavior& known, ParameterBlock* block,
                          TimeValue t, std::vector<int>& entry, std::vector<int>* listed = nullptr);

// An agent's requests of one step, merged as they come: the forces add up; the requests that ask
// a speed (bit 2) give their weight-weighted mean.
struct RequestMerge {
  // The sums are kept scaled down by a power of two (exactly) once a plain sum would overflow:
  // each request is finite, their sum need not be. Where nothing overflows the scales stay 1 and
  // the sums are the plain ones, bit for bit.
  Point3 force;             // sum of the forces, times forceScale
  float forceScale = 1.0f;  // 1, or a power of two below it
  float speedSum =
      0.0f;  // sum of weight x speed over the requests that ask a speed, times speedScale
  float weightSum = 0.0f;   // sum of their weights, times speedScale
  float speedScale = 1.0f;  // 1, or a power of two below it
  bool any = false;         // some behavior made a request
  bool asksSpeed = false;   // some request set bit 2

  // Adds one ComputeSteering result. A request whose fields in use are not finite numbers is
  // left out; then the result is false.
  bool Add(int result, const SteeringRequest& request, float weight);
};

// The velocity the merged requests ask for. With a speed asked: the weighted mean speed clamped to
// [0, 1] times the speed limit; otherwise the length of the summed force, capped at the limit. The
// direction is the summed force's, or `heading` (a unit vector) when the sum is zero and a speed
// is asked. No request at all asks for rest.
Point3 AskedVelocity(const RequestMerge& merge, float speedLimit, const Point3& heading);
// One frame of acceleration: from `velocity` toward `asked` by at most `accelLimit`, and never
// longer than `speedLimit`.
Point3 NextVelocity(const Point3& velocity, const Point3& asked, float accelLimit,
                    float speedLimit);
// An agent's axes facing `forward` (a unit vector with some horizontal part), +Z up: row 0 is the
// forward axis, row 1 points left, row 2 up.
void FacingAxes(const Point3& forward, Point3 axes[3]);

// What an agent drew in a step whose helpers were recorded.
// A draw call as the helper frames keep it: what a picture of it reads of the AgentCall, in two
// thirds of its room (a crowd's frame holds two an agent).
struct DrawCall {
  AgentCall::Kind kind;  // kDrawSphere or kDrawVector
  Point3 a, b;           // DrawVector from/to, DrawSphere centre (a)
  Point3 colour;
  float radius = 0;  // DrawSphere
  int arg = 0;       // DrawVector's last argument
};

struct AgentDrawing {
  int agent = 0;
  DrawCall call;
};

// What a behavior drew of its own helpers.
struct BehaviorDrawing {
  int behavior = 0;
  int result = 0;  // DrawHelpers' result
  Box3 box;        // as GetHelpersBox grew it from empty
  std::vector<DrawOp> ops;
};

struct HelperFrame {
  int frame = 0;
  std::vector<AgentDrawing> agentDraws;
  std::vector<BehaviorDrawing> behaviorDraws;
};

// A node's path through the run.
struct NodeTrack {
  std::string name;
  HostNode* node = nullptr;       // null once deleted
  int agent = -1;                 // index of the agent; -1 for a node the run does not move
  int lastFrame = 0;              // last frame on record; below the start frame when none
  std::vector<Point3> positions;  // nodes the run does not move: one a frame from the start
};

class Simulation {
 public:
  Simulation(std::vector<SimBehavior> behaviors, std::vector<SimAgentSetup> agents,
             SimOptions options);
  ~Simulation();
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // Observers are called in the order they were added; the simulation does not own them.
  void AddObserver(SimObserver* observer);

  // Puts every agent at its start (its node's transform at the start frame) and makes it answer
  // from the simulation; resets the tracking of every behavior in use.
  void Begin();
  // The step at Frame(); then the state moves on to the next frame. False, doing nothing, once
  // the end frame has been stepped.
  bool Step();
  // Hands the agents back: they answer from their own fields again.
  void End();
  // Begin, every step, End.
  void Run();

  bool Running() const { return running_; }
  // The frame whose state is present: the next step's frame while the run goes on.
  int Frame() const { return frame_; }
  // Takes a node out of the run before it leaves the scene: a deleted agent stops stepping, and
  // its path and a plain node's path end at the frame before.
  void ForgetNode(SceneNode* node);

  // ---- records ----
  const SimOptions& Options() const { return options_; }
  int StartFrame() const { return options_.startFrame; }
  int EndFrame() const { return options_.endFrame; }
  int FrameCount() const { return options_.endFrame - options_.startFrame + 1; }
  const std::vector<SimBehavior>& Behaviors() const { return behaviors_; }
  // Behaviors that some agent in the run uses, by index, in the scene's order.
  const std::vector<int>& BehaviorsInUse() const { return inUse_; }
  int AgentCount() const { return static_cast<int>(agents_.size()); }
  const std::string& AgentName(int i) const { return agents_[i].name; }
  HostNode* AgentNode(int i) const { return agents_[i].node; }
  bool AgentAlive(int i) const { return alive_[i] != 0; }
  const std::vector<SimAssignment>& AgentBehaviors(int i) const { return agents_[i].behaviors; }
  float SpeedLimit(int i) const { return agents_[i].speedLimit; }
  float AccelLimit(int i) const { return agents_[i].accelLimit; }
  // The run's agent of `node`, or -1.
  int AgentIndex(const SceneNode* node) const;
  // An agent's state at a recorded frame (StartFrame() to Frame()).
  Point3 AgentPosition(int i, int frame) const { return recPosition_[Slot(frame, i)]; }
  Point3 AgentVelocity(int i, int frame) const { return recVelocity_[Slot(frame, i)]; }
  Matrix3 AgentTransform(int i, int frame) const;
  // The first row of AgentTransform(i, frame), the agent's forward axis with its scale: the
  // same bits, without the rest of the matrix.
  Point3 AgentForward(int i, int frame) const {
    if (frame < turnedAt_[i]) return agents_[i].startTransform.GetRow(0);
    return recHeading_[Slot(frame, i)] * agents_[i].scale.x;
  }
  // What GetSimTransform answers for any node at t: for an agent of the run its simulated
  // transform at the frame of t (the start's before the start, the present one past the
  // present); for any other node its own transform at t.
  Matrix3 TransformAt(SceneNode* node, TimeValue t) const;
  const std::vector<NodeTrack>& Tracks() const {
    SyncTracks();
    return tracks_;
  }
  // The tracks of the nodes the run does not move (no agent of it), by index into Tracks().
  const std::vector<int>& PlainTracks() const { return plainTracks_; }
  // Tracks that have ended during the run (their node left it), by index into Tracks(), in the
  // order they ended; the others run to the last frame stepped.
  const std::vector<int>& EndedTracks() const { return endedTracks_; }
  // A track's position at a recorded frame (up to its lastFrame).
  Point3 TrackPosition(const NodeTrack& track, int frame) const {
    if (track.agent >= 0) return AgentPosition(track.agent, frame);
    return track.positions[frame - options_.startFrame];
  }
  const std::vector<HelperFrame>& Helpers() const { return helpers_; }
  // Gives back what the helper frames keep (a crowd's draws are megabytes a frame) once nothing
  // will read them; Helpers() is empty after.
  void ForgetHelpers() { std::vector<HelperFrame>().swap(helpers_); }
  bool IsHelperFrame(int frame) const;
  // Agent steps done (agents stepped, summed over the steps) and the time spent in Step, less
  // the observers' BeforeStep, AfterTracking, AfterHelpers and AfterStep calls.
  std::int64_t AgentSteps() const { return agentSteps_; }
  double StepSeconds() const { return stepSeconds_; }
  int StepsDone() const { return stepsDone_; }
  // Requests left out because a field in use was not a finite number.
  int RejectedRequests() const { return rejected_; }
  // Hands the records of every agent's position and velocity over to the caller once the run has
  // ended: FrameCount() frames of AgentCount() points each, frame after frame. The simulation
  // keeps none of them; its agents' states are not to be read afterwards.
  void TakeRecords(std::vector<Point3>& positions, std::vector<Point3>& velocities);

 private:
  // What the records and the outputs ask of an agent; the steps read `Steer` and `Move`.
  struct Agent {
    HostNode* node = nullptr;
    StandInAgent* iface = nullptr;
    std::string name;
    float speedLimit = 1.0f, accelLimit = 0.0f;
    Point3 startVelocity;
    std::vector<SimAssignment> behaviors;
    Matrix3 startTransform;
    Point3 scale{1, 1, 1};  // lengths of the start transform's axes, kept as it turns
  };
  // What the steering loop reads of an agent.
  struct Steer {
    HostNode* node = nullptr;          // null once the agent is out of the run
    BaseBehavior* behavior = nullptr;  // its one behavior; null: none or several, listed in
                                       // Agent::behaviors
    float weight = 1.0f;               // that behavior's weight
    float speedLimit = 1.0f;
  };
  // What the integration loop reads of an agent. Its position and velocity at the present frame
  // are the frame's record.
  struct Move {
    StandInAgent* iface = nullptr;  // null once the agent is out of the run
    float speedLimit = 1.0f, accelLimit = 0.0f;
  };
  static_assert(sizeof(Steer) <= 24 && sizeof(Move) == 16, "packed per agent");
  // Whether each agent is in the run (its node not deleted), side by side for the outputs that ask
  // it of every agent.
  std::vector<std::uint8_t> alive_;

  void ComputeInUse();
  // `t` is frame `f`'s time, as the step has it.
  void SteerInGeneral(int i, int f, TimeValue t, bool helpers, bool draws, const FpControl& hostFp);
  // Hands one steering call to the observers of steering calls.
  [[gnu::noinline]] void ShowSteering(int i, int f, TimeValue t, const SimAssignment& as,
                                      int result, const SteeringRequest& request,
                                      const AgentCall* draws = nullptr, int drawCount = 0) const;
  // The agent's present heading: its velocity's direction, or the way it faces at rest.
  Point3 Heading(int i, int f) const;
  void SyncTracks() const;
  Matrix3 AgentTransformAtTime(int i, TimeValue t) const;
  std::size_t Slot(int frame, int agent) const {
    return static_cast<std::size_t>(frame - options_.startFrame) * agents_.size() +
           static_cast<std::size_t>(agent);
  }

  std::vector<SimBehavior> behaviors_;
  std::vector<Agent> agents_;
  SimOptions options_;
  std::unordered_map<const SceneNode*, int> agentOfNode_;
  std::vector<int> inUse_;
  std::vector<std::uint8_t> helperFrame_;  // by frame from the start
  std::vector<SimObserver*> observers_;
  std::vector<SimObserver*> steeringObservers_;  // those that observe steering calls
  std::vector<SimObserver*> helperObservers_;    // those that want every frame's helpers
  bool drawEveryFrame_ = false;  // display on and some observer wants every frame's helpers
  std::vector<BehaviorDrawing> behaviorDraws_;  // the step's, when drawn at every frame

  // Present state, by agent, beside what the interfaces answer.
  std::vector<Steer> steer_;
  std::vector<Move> move_;
  std::vector<Point3> asked_;
  std::vector<int> turnedAt_;  // first frame that faces the velocity; past the end when none
  int canDraw_ = 0;            // what every agent's CanDraw answers now
  // Every frame's state from the start, frame after frame.
  std::vector<Point3> recPosition_, recVelocity_, recHeading_;

  // The tracks of agents in the run end at the last frame stepped: their
  // lastFrame is brought up to date when the tracks are asked for, not in
  // every step.
  mutable std::vector<NodeTrack> tracks_;
  mutable int tracksSynced_ = 0;
  std::vector<int> plainTracks_;  // tracks of the nodes the run does not move
  std::vector<int> endedTracks_;
  int lastStepped_ = 0;  // below the start frame before the first step
  std::vector<HelperFrame> helpers_;
  RecordingViewport viewport_;
  std::vector<AgentCall> drawnCalls_;  // the room an agent's draw calls are recorded into

  // The simulated transform last answered for an agent of the run, while it runs: every
  // follower asks for its leader's at the same time. Dropped whenever the present frame moves
  // and whenever an agent leaves; never used once the run has ended, when other threads may read.
  mutable int answeredAgent_ = -1;
  mutable TimeValue answeredTime_ = 0;
  mutable Matrix3 answered_;

  int frame_ = 0;
  bool running_ = false;
  bool stepped_ = false;  // the end frame has been stepped
  std::int64_t agentSteps_ = 0;
  double stepSeconds_ = 0.0;
  int stepsDone_ = 0;
  int rejected_ = 0;
};

}  // namespace hostsim

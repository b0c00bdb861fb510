// The agent simulation's step loop and its records.
#include "hostsim/sim/simulation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hostsim/core/vector_math.h"
#include "hostsim/sim/fp_control.h"
#include "paramblock.h"

namespace hostsim {

namespace {

// The step's arithmetic, kept in this file so that the agent loops inline it;
// the exported functions below give the same results through these.

// Whether the fields of a request that its result bits put in use are finite numbers: the force's
// three components tested in one vector compare of their exponent bits (all ones: an infinity or
// NaN), the speed by its own.
inline bool UsedFieldsFinite(bool force, bool speed, const SteeringRequest& r) {
  constexpr std::uint32_t kExponent = 0x7f800000u;
  if (force) {
#if defined(__SSE2__)
    // The force and the goal's x, as integers; only the force's three lanes count.
    const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&r.force));
    const __m128i exponent = _mm_set1_epi32(static_cast<int>(kExponent));
    const __m128i all = _mm_cmpeq_epi32(_mm_and_si128(lanes, exponent), exponent);
    if ((_mm_movemask_ps(_mm_castsi128_ps(all)) & 0x7) != 0) return false;
#else
    if (!Finite(r.force)) return false;
#endif
  }
  if (speed) {
    std::uint32_t bits;
    std::memcpy(&bits, &r.speed, sizeof bits);
    if ((bits & kExponent) == kExponent) return false;
  }
  return true;
}

inline bool AddRequest(RequestMerge& m, int result, const SteeringRequest& r, float weight) {
  if (result == 0) return true;
  const bool force = (result & STEER_FORCE) != 0;
  const bool speed = (result & STEER_SPEED) != 0;
  if (!UsedFieldsFinite(force, speed, r)) return false;
  m.any = true;
  if (force) {
    // Two finite forces add up to at most twice the largest float: halving both sides, exactly,
    // always brings the sum back.
    Point3 add = m.forceScale == 1.0f ? r.force : r.force * m.forceScale;
    Point3 sum = m.force + add;
    while (!Finite(sum)) {
      m.force = m.force * 0.5f;
      add = add * 0.5f;
      m.forceScale *= 0.5f;
      sum = m.force + add;
    }
    m.force = sum;
  }
  if (speed) {
    // The mean is a ratio: both sums scaled alike keep it.
    float w = m.speedScale == 1.0f ? weight : weight * m.speedScale;
    float term = w * r.speed;
    for (int k = 0; k < 8 && !(std::isfinite(term) && std::isfinite(m.speedSum + term) &&
                               std::isfinite(m.weightSum + w));
         ++k) {
      m.speedScale *= 0x1p-64f;
      m.speedSum *= 0x1p-64f;
      m.weightSum *= 0x1p-64f;
      w = weight * m.speedScale;
      term = w * r.speed;
    }
    m.speedSum += term;
    m.weightSum += w;
    m.asksSpeed = true;
  }
  return true;
}

// A length that neither overflows nor underflows in its squares: below 2^-50 the vector is
// scaled up by a power of two (exactly) first, so that a tiny change of velocity is not taken
// for none; above it, the plain length, bit for bit.
inline float LengthWithoutUnderflow(const Point3& v) {
  const float length = Length(v);
  if (length >= 0x1p-50f || (v.x == 0.0f && v.y == 0.0f && v.z == 0.0f)) return length;
  return Length(v * 0x1p64f) * 0x1p-64f;
}

// The merged force's length without overflow for any finite force. Where the squares would
// overflow single precision, `force` is first scaled down by a power of two (exactly) and `scale`
// is what the returned length falls short by; otherwise the length is the plain one, bit for bit,
// and `scale` is 1.
inline float MergedLength(Point3& force, float& scale) {
  scale = 1.0f;
  const float length = Length(force);
  if (length <= std::numeric_limits<float>::max() || !Finite(force)) return length;
  force = force * 0x1p-70f;
  scale = 0x1p70f;
  return Length(force);
}

// `heading` is asked for only when the merged requests ask a speed and no force.
template <typename Heading>
[[gnu::always_inline]] inline Point3 Asked(const RequestMerge& m, float speedLimit,
                                           Heading&& heading) {
  if (!m.any) return Point3(0, 0, 0);
  Point3 force = m.force;
  float scale;
  const float forceLength = MergedLength(force, scale);
  // The true length, forceLength x scale / forceScale, may exceed every float; capped below.
  if (m.forceScale != 1.0f) scale /= m.forceScale;
  float speed;
  if (m.asksSpeed) {
    // Weights that add up to nothing ask nothing: the agent slows down.
    float mean = m.weightSum > 0.0f ? m.speedSum / m.weightSum : 0.0f;
    mean = std::clamp(mean, 0.0f, 1.0f);
    speed = mean * speedLimit;
  } else {
    speed = std::min(forceLength * scale, speedLimit);
  }
  if (forceLength > 0.0f) return force * (speed / forceLength);
  if (m.asksSpeed) return heading() * speed;
  return Point3(0, 0, 0);
}

// A velocity and its length.
struct Motion {
  Point3 velocity;
  float length;
};

// A velocity longer than the speed limit, brought down to it; `length` is its length.
[[gnu::noinline]] Motion Shorten(Point3 next, float speedLimit, float length) {
  next = next * (speedLimit / length);
  // Rounding may leave it a hair too long; shorten until it is not. A few
  // steps do under rounding to nearest; under upward rounding a step may
  // change nothing, so their number is bounded.
  const float shrink = std::nextafter(1.0f, 0.0f);
  for (int steps = 0; (length = Length(next)) > speedLimit && steps < 64; ++steps)
    next = next * shrink;
  return {next, length};
}

// The new velocity with its length. Inlined into the integration loop; only the rare shortening
// is a call.
[[gnu::always_inline]] inline Motion Next(const Point3& velocity, const Point3& asked,
                                          float accelLimit, float speedLimit) {
  const Point3 change = asked - velocity;
  const float changeLength = LengthWithoutUnderflow(change);
  const Point3 next =
      changeLength <= accelLimit ? asked : velocity + change * (accelLimit / changeLength);
  const float length = LengthWithoutUnderflow(next);
  if (length > speedLimit) [[unlikely]]
    return Shorten(next, speedLimit, length);
  return {next, length};
}

// The velocity asked by an agent's one request, as the general merge gives it for one request:
// the sums start at zero (so that a force of -0 adds up to +0, as there), and a speed whose
// weighted term overflows goes through the general merge's scaling. A request with a field in use
// that is not finite is left out and counted in `rejected`.
template <typename Heading>
[[gnu::noinline, gnu::cold]] Point3 AskedInGeneral(int result, const SteeringRequest& r,
                                                   float weight, float speedLimit,
                                                   Heading&& heading) {
  RequestMerge m;
  AddRequest(m, result, r, weight);
  return Asked(m, speedLimit, heading);
}

template <typename Heading>
[[gnu::always_inline]] inline Point3 AskedByOne(int result, const SteeringRequest& r, float weight,
                                                float speedLimit, Heading&& heading,
                                                int& rejected) {
  if (result == 0) return Point3(0, 0, 0);
  const bool force = (result & STEER_FORCE) != 0;
  const bool speed = (result & STEER_SPEED) != 0;
  if (!UsedFieldsFinite(force, speed, r)) [[unlikely]] {
    ++rejected;
    return Point3(0, 0, 0);
  }
  RequestMerge m;
  m.any = true;
  if (force) m.force = m.force + r.force;
  if (speed) {
    const float term = weight * r.speed;
    if (!std::isfinite(term)) [[unlikely]]
      return AskedInGeneral(result, r, weight, speedLimit, heading);
    m.speedSum = m.speedSum + term;
    m.weightSum = m.weightSum + weight;
    m.asksSpeed = true;
  }
  return Asked(m, speedLimit, heading);
}

int FloorDiv(TimeValue t, int d) {
  int q = t / d;
  if ((t % d != 0) && ((t < 0) != (d < 0))) --q;
  return q;
}

}  // namespace

// ---------------------------------------------------------------- behaviors

void FirstFollowerEntries(const Simulation& sim, const KnownBehavior& known, ParameterBlock* block,
                          TimeValue t, std::vector<int>& entry, std::vector<int>* listed) {
  const ParamID table = known.followersTable;
  if (table == kNoParam) return;
  const int count = block->TableCount(table);
  for (int e = 0; e < count; ++e) {
    SceneNode* node = nullptr;
    Interval valid = FOREVER;
    if (!block->ReadValue(table, t, node, valid, e) || !node) continue;
    const int agent = sim.AgentIndex(node);
    if (agent < 0 || entry[agent] >= 0) continue;
    entry[agent] = e;
    if (listed) listed->push_back(agent);
  }
}

SceneNode* FollowedNode(const SimBehavior& behavior, TimeValue t) {
  if (!behavior.behavior) return nullptr;
  ParameterBlock* block = behavior.behavior->ParamBlockAt(0);
  if (!block) return nullptr;
  const KnownBehavior* known = FindKnownBehavior(behavior.className);
  if (!known || known->followedParam == kNoParam) return nullptr;
  SceneNode* node = nullptr;
  Interval valid = FOREVER;
  if (!block->ReadValue(known->followedParam, t, node, valid, 0)) return nullptr;
  return node;
}

// ---------------------------------------------------------------- merging and integration

bool RequestMerge::Add(int result, const SteeringRequest& r, float weight) {
  return AddRequest(*this, result, r, weight);
}

Point3 AskedVelocity(const RequestMerge& m, float speedLimit, const Point3& heading) {
  return Asked(m, speedLimit, [&] { return heading; });
}

Point3 NextVelocity(const Point3& velocity, const Point3& asked, float accelLimit,
                    float speedLimit) {
  return Next(velocity, asked, accelLimit, speedLimit).velocity;
}

void FacingAxes(const Point3& forward, Point3 axes[3]) {
  axes[0] = forward;
  axes[1] = FNormalize(Point3(-forward.y, forward.x, 0.0f));
  const Point3& f = axes[0];
  const Point3& l = axes[1];
  axes[2] = Point3(f.y * l.z - f.z * l.y, f.z * l.x - f.x * l.z, f.x * l.y - f.y * l.x);
}

// ---------------------------------------------------------------- the run

Simulation::Simulation(std::vector<SimBehavior> behaviors, std::vector<SimAgentSetup> agents,
                       SimOptions options)
    : behaviors_(std::move(behaviors)), options_(std::move(options)) {
  if (options_.endFrame < options_.startFrame) options_.endFrame = options_.startFrame;
  agents_.reserve(agents.size());
  for (SimAgentSetup& a : agents) {
    Agent agent;
    agent.node = a.node;
    agent.iface = a.node ? a.node->Agent() : nullptr;
    agent.name = a.node ? a.node->NameOfNode() : "";
    agent.speedLimit = a.speedLimit;
    agent.accelLimit = a.accelLimit;
    agent.startVelocity = a.velocity;
    agent.behaviors = std::move(a.behaviors);
    agentOfNode_[a.node] = static_cast<int>(agents_.size());
    alive_.push_back(agent.iface ? 1 : 0);
    agents_.push_back(std::move(agent));
  }
  helperFrame_.assign(FrameCount(), 0);
  for (int f : options_.helperFrames) {
    if (f >= options_.startFrame && f <= options_.endFrame)
      helperFrame_[f - options_.startFrame] = 1;
  }
  frame_ = options_.startFrame;
  ComputeInUse();
}

Simulation::~Simulation() {
  if (running_) End();
}

void Simulation::AddObserver(SimObserver* observer) {
  observers_.push_back(observer);
  if (observer->ObservesSteering()) steeringObservers_.push_back(observer);
  if (observer->ObservesHelpers()) helperObservers_.push_back(observer);
}

void Simulation::ComputeInUse() {
  std::vector<std::uint8_t> used(behaviors_.size(), 0);
  for (const Agent& a : agents_) {
    if (!a.iface) continue;
    for (const SimAssignment& s : a.behaviors) {
      if (s.behavior >= 0 && s.behavior < static_cast<int>(behaviors_.size())) used[s.behavior] = 1;
    }
  }
  inUse_.clear();
  for (size_t b = 0; b < behaviors_.size(); ++b) {
    if (used[b] && behaviors_[b].behavior) inUse_.push_back(static_cast<int>(b));
  }
}

int Simulation::AgentIndex(const SceneNode* node) const {
  auto it = agentOfNode_.find(node);
  return it == agentOfNode_.end() ? -1 : it->second;
}

bool Simulation::IsHelperFrame(int frame) const {
  if (frame < options_.startFrame || frame > options_.endFrame) return false;
  return helperFrame_[frame - options_.startFrame] != 0;
}

void Simulation::Begin() {
  if (running_) return;
  answeredAgent_ = -1;
  const int n = AgentCount();
  const TimeValue t0 = options_.startFrame * GetTicksPerFrame();
  frame_ = options_.startFrame;
  stepped_ = false;
  agentSteps_ = 0;
  stepSeconds_ = 0.0;
  stepsDone_ = 0;
  rejected_ = 0;
  helpers_.clear();

  steer_.assign(n, Steer());
  move_.assign(n, Move());
  asked_.assign(n, Point3());
  turnedAt_.assign(n, std::numeric_limits<int>::max());
  const std::size_t slots = static_cast<std::size_t>(FrameCount()) * n;
  // Every frame's room is made and touched now, so that the steps write to
  // memory that is already there. Large pages are not asked for: on a system
  // that compacts memory for those who ask (Linux's usual "defrag" setting), the
  // first touch waited for it, 0.7 to 0.9 s for a crowd's 360 MB once the
  // machine's memory held files, against 0.2 s without asking; and the steps,
  // which walk the records in order, ran no faster with them.
  for (std::vector<Point3>* record : {&recPosition_, &recVelocity_, &recHeading_}) {
    record->assign(slots, Point3());
  }
  // An agent faces +X until its start transform says otherwise.
  std::fill(recHeading_.begin(), recHeading_.begin() + n, Point3(1, 0, 0));

  for (int i = 0; i < n; ++i) {
    Agent& a = agents_[i];
    if (!a.iface) continue;
    a.startTransform = a.node->NodeWorldTransform(t0);
    for (int k = 0; k < 3; ++k) a.scale[k] = Length(a.startTransform.GetRow(k));
    const Point3 forward = FNormalize(a.startTransform.GetRow(0));
    if (forward != Point3(0, 0, 0)) recHeading_[i] = forward;
    recPosition_[i] = a.startTransform.GetTrans();
    recVelocity_[i] = a.startVelocity;
    Steer& h = steer_[i];
    h.node = a.node;
    if (a.behaviors.size() == 1) {
      h.behavior = behaviors_[a.behaviors.front().behavior].behavior;
      h.weight = a.behaviors.front().weight;
    }
    h.speedLimit = a.speedLimit;
    move_[i] = Move{a.iface, a.speedLimit, a.accelLimit};
  }

  tracks_.clear();
  plainTracks_.clear();
  endedTracks_.clear();
  lastStepped_ = options_.startFrame - 1;
  tracksSynced_ = lastStepped_;
  for (HostNode* node : Scene::Current().Nodes()) {
    NodeTrack track;
    track.name = node->NameOfNode();
    track.node = node;
    track.agent = AgentIndex(node);
    if (track.agent >= 0 && !alive_[track.agent]) track.agent = -1;
    track.lastFrame = options_.startFrame - 1;
    if (track.agent < 0) {
      track.positions.reserve(FrameCount());
      plainTracks_.push_back(static_cast<int>(tracks_.size()));
    }
    tracks_.push_back(std::move(track));
  }

  for (int i = 0; i < n; ++i) {
    Agent& a = agents_[i];
    if (!a.iface) continue;
    a.iface->simulating = 1;
    a.iface->recordCalls = false;
    a.iface->calls.clear();
    SceneNode* own = a.node;
    a.iface->simTransform = [this, i, own](SceneNode* node, TimeValue t) {
      return node == own ? AgentTransformAtTime(i, t) : TransformAt(node, t);
    };
  }
  ComputeInUse();
  const FpControl hostFp = ReadFpControl();
  for (int b : inUse_) {
    behaviors_[b].behavior->ResetTracking(0);
    RestoreFpControl(hostFp);
  }
  running_ = true;
  drawEveryFrame_ = options_.display != 0 && !helperObservers_.empty();
  const int canDraw = IsHelperFrame(frame_) || drawEveryFrame_ ? 1 : 0;
  canDraw_ = canDraw;
  for (int i = 0; i < n; ++i) {
    const Agent& a = agents_[i];
    if (!a.iface) continue;
    StandInAgent& s = *a.iface;
    s.position = recPosition_[i];
    s.velocity = recVelocity_[i];
    s.speed = Length(a.startVelocity);
    s.speedLimit = a.speedLimit;
    s.accelLimit = a.accelLimit;
    s.canDraw = canDraw;
  }
}

void Simulation::SyncTracks() const {
  if (tracksSynced_ == lastStepped_) return;
  for (NodeTrack& track : tracks_) {
    if (track.node && track.agent >= 0) track.lastFrame = lastStepped_;
  }
  tracksSynced_ = lastStepped_;
}

bool Simulation::Step() {
  if (!running_ || stepped_) return false;
  const auto started = std::chrono::steady_clock::now();
  const int f = frame_;
  const TimeValue t = f * GetTicksPerFrame();
  const int n = AgentCount();
  // A plug-in's call may leave another rounding mode or trapping exceptions behind; each call
  // is followed by the host's own again.
  const FpControl hostFp = ReadFpControl();

  // What the observers do with a step is their own work, not the step's.
  std::chrono::steady_clock::duration observed{};
  auto observe = [&](auto&& call) {
    if (observers_.empty()) return;
    const auto from = std::chrono::steady_clock::now();
    for (SimObserver* o : observers_) call(o);
    observed += std::chrono::steady_clock::now() - from;
  };

  observe([&](SimObserver* o) { o->BeforeStep(*this, f); });

  // Paths of the nodes the run does not move; the agents' paths are their records.
  for (int k : plainTracks_) {
    NodeTrack& track = tracks_[k];
    if (!track.node) continue;
    track.positions.push_back(track.node->NodeWorldTransform(t).GetTrans());
    track.lastFrame = f;
  }
  lastStepped_ = f;

  const bool helpers = IsHelperFrame(f);  // kept in Helpers()
  const bool draws = helpers || drawEveryFrame_;
  if (helpers) {
    helpers_.emplace_back();
    helpers_.back().frame = f;
  }

  // Tracking: every behavior in use samples the node it follows, once.
  for (int b : inUse_) {
    behaviors_[b].behavior->UpdateTracking(t);
    RestoreFpControl(hostFp);
    observe([&](SimObserver* o) { o->AfterTracking(*this, f, b); });
  }

  // Steering: each agent asks its behaviors in order; the requests merge into an asked velocity.
  int stepped = 0;
  const int display = options_.display;
  const bool watched = !steeringObservers_.empty();
  for (int i = 0; i < n; ++i) {
    const Steer& h = steer_[i];
    if (!h.node) continue;
    ++stepped;
    // The steady path: an agent with one behavior at a frame that draws no helpers.
    if (h.behavior && !draws) {
      SteeringRequest request{};
      const int result = h.behavior->ComputeSteering(h.node, t, 0, display, h.weight, &request);
      RestoreFpControl(hostFp);
      asked_[i] = AskedByOne(
          result, request, h.weight, h.speedLimit, [&] { return Heading(i, f); }, rejected_);
      if (watched) ShowSteering(i, f, t, agents_[i].behaviors.front(), result, request);
      continue;
    }
    SteerInGeneral(i, f, t, helpers, draws, hostFp);
  }

  // Helpers: each behavior in use draws its own into a recording viewport.
  if (draws) {
    // Kept to the end of the run: only the room the draws take.
    if (helpers) helpers_.back().agentDraws.shrink_to_fit();
    behaviorDraws_.resize(inUse_.size());
    for (std::size_t k = 0; k < inUse_.size(); ++k) {
      const int b = inUse_[k];
      BaseBehavior* behavior = behaviors_[b].behavior;
      viewport_.Clear();
      BehaviorDrawing& d = behaviorDraws_[k];
      d.behavior = b;
      d.box = Box3();
      d.result = behavior->DrawHelpers(t, &viewport_);
      behavior->GetHelpersBox(t, 0, d.box);
      RestoreFpControl(hostFp);
      // Handed over, not copied: the viewport takes the ops drawn before, whose room it reuses.
      d.ops.swap(viewport_.ops);
      if (helpers) helpers_.back().behaviorDraws.push_back(d);
    }
    const auto from = std::chrono::steady_clock::now();
    for (SimObserver* o : helperObservers_) o->AfterHelpers(*this, f, behaviorDraws_);
    observed += std::chrono::steady_clock::now() - from;
  }

  agentSteps_ += stepped;
  ++stepsDone_;

  observe([&](SimObserver* o) { o->AfterStep(*this, f); });

  if (f >= options_.endFrame) {
    stepped_ = true;
  } else {
    // Integration: velocity toward the asked velocity, position by the velocity, facing it;
    // each agent then answers with its state at the next frame, which goes on record.
    const int canDraw = IsHelperFrame(f + 1) || drawEveryFrame_ ? 1 : 0;
    const std::size_t now = Slot(f, 0), next = Slot(f + 1, 0);
    Point3* const position = recPosition_.data() + next;
    Point3* const velocity = recVelocity_.data() + next;
    Point3* const heading = recHeading_.data() + next;
    for (int i = 0; i < n; ++i) {
      const Move& h = move_[i];
      if (!h.iface) {
        // Out of the run: its record stays where it left.
        position[i] = recPosition_[now + i];
        velocity[i] = recVelocity_[now + i];
        heading[i] = recHeading_[now + i];
        continue;
      }
      // The present state is the frame's record, read in order; the interface's answers,
      // scattered over the heap, are only written, and only those that change.
      const Motion next = Next(recVelocity_[now + i], asked_[i], h.accelLimit, h.speedLimit);
      const Point3 v = next.velocity;
      const float length = next.length;
      const Point3 p = recPosition_[now + i] + v;
      Point3 facing = recHeading_[now + i];
      if (v.x != 0.0f || v.y != 0.0f) {
        // FNormalize(v), its length known.
        facing = length == 0.0f ? v : Point3(v.x / length, v.y / length, v.z / length);
        if (turnedAt_[i] > f + 1) turnedAt_[i] = f + 1;
      }
      StandInAgent& s = *h.iface;
      s.position = p;
      s.velocity = v;
      s.speed = length;
      position[i] = p;
      velocity[i] = v;
      heading[i] = facing;
    }
    // CanDraw changes only where a frame that records helpers begins or ends.
    if (canDraw != canDraw_) {
      for (const Move& h : move_)
        if (h.iface) h.iface->canDraw = canDraw;
      canDraw_ = canDraw;
    }
    frame_ = f + 1;
    answeredAgent_ = -1;
  }
  stepSeconds_ +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started - observed).count();
  return true;
}

// An agent's steering with every behavior it has (none, or several, or at a frame whose helpers
// are recorded), the requests merged in general, each call shown to the observers of steering
// calls, and the agent's draw calls kept at a frame whose helpers are recorded.
void Simulation::SteerInGeneral(int i, int f, TimeValue t, bool helpers, bool draws,
                                const FpControl& hostFp) {
  const Steer& h = steer_[i];
  const int display = options_.display;
  // The agent's interface, asked for only where the loop needs it.
  auto agent = [this, i]() -> StandInAgent& { return *move_[i].iface; };
  if (draws) {
    // The agent records its draw calls into the step's one list: room of every agent's own
    // would stay with each agent of a crowd from frame to frame.
    StandInAgent& s = agent();
    s.recordCalls = true;
    s.recordDrawsOnly = true;
    s.calls.clear();
    s.calls.swap(drawnCalls_);
  }
  RequestMerge merge;
  const std::vector<SimAssignment>& list = agents_[i].behaviors;
  for (const SimAssignment& as : list) {
    SteeringRequest request{};
    const std::size_t drawn = draws ? agent().calls.size() : 0;
    const int result = behaviors_[as.behavior].behavior->ComputeSteering(h.node, t, 0, display,
                                                                         as.weight, &request);
    RestoreFpControl(hostFp);
    if (!AddRequest(merge, result, request, as.weight)) ++rejected_;
    if (!steeringObservers_.empty()) {
      const StandInAgent& s = agent();
      if (draws)
        ShowSteering(i, f, t, as, result, request, s.calls.data() + drawn,
                     static_cast<int>(s.calls.size() - drawn));
      else
        ShowSteering(i, f, t, as, result, request);
    }
  }
  asked_[i] = Asked(merge, h.speedLimit, [&] { return Heading(i, f); });
  if (draws) {
    StandInAgent& s = agent();
    if (helpers)
      for (const AgentCall& c : s.calls)
        helpers_.back().agentDraws.push_back(
            AgentDrawing{i, DrawCall{c.kind, c.a, c.b, c.colour, c.radius, c.arg}});
    // The room goes back to the step.
    s.calls.clear();
    s.calls.swap(drawnCalls_);
    s.recordCalls = false;
  }
}

void Simulation::ShowSteering(int i, int f, TimeValue t, const SimAssignment& as, int result,
                              const SteeringRequest& request, const AgentCall* draws,
                              int drawCount) const {
  SteeringCall call;
  call.frame = f;
  call.tick = t;
  call.agent = i;
  call.behavior = as.behavior;
  call.weight = as.weight;
  call.display = options_.display;
  call.result = result;
  const StandInAgent& s = *move_[i].iface;
  call.inputs = AgentInputs{s.position, s.velocity, s.speed, s.speedLimit, s.accelLimit};
  call.request = request;
  call.draws = draws;
  call.drawCount = drawCount;
  for (SimObserver* o : steeringObservers_) o->AfterSteering(*this, call);
}

Point3 Simulation::Heading(int i, int f) const {
  const StandInAgent& s = *move_[i].iface;
  return s.speed > 0.0f ? FNormalize(s.velocity) : recHeading_[Slot(f, i)];
}

void Simulation::End() {
  if (!running_) return;
  for (Agent& a : agents_) {
    if (!a.iface) continue;
    a.iface->simulating = 0;
    a.iface->simTransform = nullptr;
    a.iface->recordCalls = false;
    a.iface->canDraw = 1;
  }
  running_ = false;
  answeredAgent_ = -1;
  // The records are final now and may be read from other threads: nothing is left to bring up
  // to date when they ask.
  SyncTracks();
}

void Simulation::Run() {
  Begin();
  while (Step()) {
  }
  End();
}

void Simulation::ForgetNode(SceneNode* node) {
  const int last = frame_ - 1;
  answeredAgent_ = -1;
  SyncTracks();
  for (size_t k = 0; k < tracks_.size(); ++k) {
    NodeTrack& track = tracks_[k];
    if (track.node != node) continue;
    track.node = nullptr;
    track.lastFrame = std::min(track.lastFrame, last);
    endedTracks_.push_back(static_cast<int>(k));
  }
  const int i = AgentIndex(node);
  if (i < 0) return;
  Agent& a = agents_[i];
  if (a.iface) {
    a.iface->simTransform = nullptr;
    a.iface->simulating = 0;
  }
  alive_[i] = 0;
  a.iface = nullptr;
  a.node = nullptr;
  if (static_cast<std::size_t>(i) < steer_.size()) {
    steer_[i] = Steer();
    move_[i] = Move();
  }
  agentOfNode_.erase(node);
  ComputeInUse();
}

// ---------------------------------------------------------------- records

void Simulation::TakeRecords(std::vector<Point3>& positions, std::vector<Point3>& velocities) {
  positions = std::move(recPosition_);
  velocities = std::move(recVelocity_);
  recPosition_.clear();
  recVelocity_.clear();
}

Matrix3 Simulation::AgentTransform(int i, int frame) const {
  const Agent& a = agents_[i];
  const std::size_t slot = Slot(frame, i);
  if (frame < turnedAt_[i]) {
    Matrix3 m = a.startTransform;
    m.SetTrans(recPosition_[slot]);
    return m;
  }
  Point3 axes[3];
  FacingAxes(recHeading_[slot], axes);
  return Matrix3(axes[0] * a.scale.x, axes[1] * a.scale.y, axes[2] * a.scale.z, recPosition_[slot]);
}

Matrix3 Simulation::AgentTransformAtTime(int i, TimeValue t) const {
  if (recPosition_.empty()) {
    const Agent& a = agents_[i];
    return a.node ? a.node->NodeWorldTransform(t) : Matrix3();
  }
  if (running_ && i == answeredAgent_ && t == answeredTime_) return answered_;
  int frame = FloorDiv(t, GetTicksPerFrame());
  frame = std::clamp(frame, options_.startFrame, frame_);
  const Matrix3 m = AgentTransform(i, frame);
  if (running_) {
    answered_ = m;
    answeredAgent_ = i;
    answeredTime_ = t;
  }
  return m;
}

Matrix3 Simulation::TransformAt(SceneNode* node, TimeValue t) const {
  if (!node) return Matrix3();
  if (running_ && answeredAgent_ >= 0 && node == agents_[answeredAgent_].node && t == answeredTime_)
    return answered_;
  const int i = AgentIndex(node);
  if (i >= 0 && alive_[i] != 0) return AgentTransformAtTime(i, t);
  return node->NodeWorldTransform(t);
}

}  // namespace hostsim

// What the viewer page keeps of a run while it goes on, for the page written
// after it: every steering call's request and what the agent drew in it, the
// behaviors' own helpers, the followers' places, and the events of the run.
// The requests are kept exactly (every float as the call left it), a row a
// frame; the helpers are kept as references to the request wherever they are
// the request drawn (a goal sphere at the goal, a force vector from the agent)
// and the behaviors' strokes as shapes placed at points.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "hostsim/output/report.h"
#include "hostsim/output/row_store.h"
#include "hostsim/sim/scene_file.h"
#include "hostsim/sim/simulation.h"

namespace hostsim {

// One helper an agent drew in a steering call, as the page redraws it from the call's request.
struct PatternDraw {
  enum Kind : std::uint8_t { kSphereAtGoal, kForceFromAgent } kind;
  float radius = 0.0f;  // a sphere's
  Point3 colour;
};
// What one call drew, in order; pattern 0 is "nothing".
using DrawPattern = std::vector<PatternDraw>;

// A helper drawn where it is not the request drawn: kept whole.
struct ExtraDraw {
  std::uint32_t slot;  // the call's
  std::uint32_t kind;  // AgentCall::kDrawSphere or kDrawVector
  float ax, ay, bx, by, radius;
  float r, g, b;
};

// The strokes of a behavior's own helpers around one point, as offsets from it in the top
// view: a wire sphere's three circles are one stamp.
struct Stroke {
  Point3 colour;
  bool closed = false;
  std::vector<float> xy;  // x, y, x, y, ... from the stamp's point
};
using Stamp = std::vector<Stroke>;
// A stamp drawn at a frame.
struct StampUse {
  std::uint32_t stamp;
  std::uint32_t behavior;
  float x, y;
};

// A mark of the time line.
struct RunEvent {
  int frame;
  std::string kind;  // "warning", "deletion", "action", "pick"
  std::string text;
};

// The request fields kept per call, a float each: force, goal, speed, goal speed.
enum CallField { kFx, kFy, kFz, kGx, kGy, kGz, kSpeed, kGoalSpeed, kCallFields };

class ViewerRecords {
 public:
  // Steering calls are counted in slots: each agent's behaviors in its order, agent after agent.
  void Setup(const Simulation& sim, const ReportCollector& report);
  bool Ready() const { return ready_; }

  void Call(const Simulation& sim, const SteeringCall& call);
  void Helpers(const Simulation& sim, int frame, const std::vector<BehaviorDrawing>& draws);
  void Step(const Simulation& sim, const ReportCollector& report, int frame);

  // ---- what the page reads once the run is over ----
  int Slots() const { return slots_; }
  int Places() const { return static_cast<int>(placeSeries_.size()); }
  // By series: its place's index, or -1 for a series measured to a target.
  const std::vector<int>& PlaceOfSeries() const { return placeOf_; }
  std::size_t Frames() const { return calls_.Rows(); }
  // Row layout of the calls store: the fields, the places (floats, first, so that they stand
  // aligned), then the results and the patterns (a byte each).
  std::size_t FieldAt(int field) const {
    return static_cast<std::size_t>(field) * slots_ * sizeof(float);
  }
  std::size_t PlacesAt(int axis) const {
    return FieldAt(kCallFields) + static_cast<std::size_t>(axis) * Places() * sizeof(float);
  }
  std::size_t ResultsAt() const { return PlacesAt(2); }
  std::size_t PatternsAt() const { return ResultsAt() + static_cast<std::size_t>(slots_); }
  std::size_t RowBytes() const { return PatternsAt() + static_cast<std::size_t>(slots_); }
  bool ReadCalls(std::size_t frame, std::size_t offset, std::size_t bytes, void* out) const {
    return calls_.Read(frame, offset, bytes, out);
  }
  // Records of frames [from, to) of the stamps and the extra draws: their first and their end.
  std::size_t StampsFrom(std::size_t frame) const { return stampsUpTo_[frame]; }
  std::size_t ExtrasFrom(std::size_t frame) const { return extrasUpTo_[frame]; }
  bool ReadStamps(std::size_t first, std::size_t count, StampUse* out) const {
    return count == 0 || stampUses_.Read(first, 0, count * sizeof(StampUse), out);
  }
  bool ReadExtras(std::size_t first, std::size_t count, ExtraDraw* out) const {
    return count == 0 || extras_.Read(first, 0, count * sizeof(ExtraDraw), out);
  }
  bool AnyForceZ() const { return anyZ_[0]; }
  bool AnyGoalZ() const { return anyZ_[1]; }
  bool AnySpeed() const { return anySpeed_; }
  bool AnyStamps() const { return stampUses_.Rows() > 0; }
  bool AnyExtras() const { return extras_.Rows() > 0; }
  // The last frame whose helpers were kept whole: past the budget of stamps they are not.
  int HelpersUntil() const { return helpersUntil_; }
  const std::vector<DrawPattern>& Patterns() const { return patterns_; }
  const std::vector<Stamp>& Stamps() const { return stamps_; }

  bool UseFolder(const std::string& folder, std::string& error);
  std::string Error() const;

 private:
  int Pattern(const PatternDraw* draws, int n);
  void ClearRow();
  // The stamp of `n` strokes: one kept already, or a new one.
  std::uint32_t StampOf(const Stroke* strokes, std::size_t n);

  bool ready_ = false;
  int slots_ = 0;
  std::vector<int> firstSlot_;    // by agent, and one past the last
  std::vector<int> placeSeries_;  // the series measured to a place
  std::vector<int> placeOf_;
  int lastAgent_ = -1, nextSlot_ = 0;  // the call being recorded
  std::vector<unsigned char> row_;     // the frame being stepped
  RowStore calls_, stampUses_, extras_;
  std::vector<std::size_t> stampsUpTo_{0}, extrasUpTo_{0};
  std::vector<StampUse> frameStamps_;
  std::vector<ExtraDraw> frameExtras_;
  bool anyZ_[2] = {false, false};
  bool anySpeed_ = false;
  int helpersUntil_ = std::numeric_limits<int>::max();
  std::size_t stampPoints_ = 0;  // in the stamp table
  std::vector<DrawPattern> patterns_{DrawPattern()};
  int lastPattern_ = 0;
  std::map<std::string, int> patternIds_;
  std::vector<Stamp> stamps_;
  std::map<std::string, std::uint32_t> stampIds_;
  std::size_t lastStamp_ = std::numeric_limits<std::size_t>::max();
  Stamp scratch_;              // the strokes of the stamp being gathered
  std::vector<Point3> world_;  // a stroke's points in the world
};

// What the time line says of an action, and its kind of mark ("pick", "deletion", "action").
RunEvent ActionEvent(int frame, const SceneAction& action);

}  // namespace hostsim

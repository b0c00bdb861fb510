// The viewer page's records of a run, kept frame by frame while it goes on.
#include "viewer_records.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace hostsim {

namespace {

constexpr std::uint8_t kNoCall = 255;        // a slot whose agent did not steer at the frame
constexpr std::uint8_t kPatternsFull = 255;  // the call's draws are all kept whole
// The behaviors' helpers are kept while their shapes and uses stay within these; past them
// the page says up to which frame it has them.
constexpr std::size_t kStampPointBudget = std::size_t{1} << 21;
// The points budget is 2,097,152 and counts distinct stamps only; this one is 20,971,520 and
// counts every use of a stamp. Helpers tests both before it gathers, so a single frame can still
// carry the totals past them.
constexpr std::size_t kStampUseBudget = std::size_t{20} << 20;

// Compares bits, not values: 0.0 and -0.0 differ, and a NaN matches a NaN of the same bits. This
// agrees with the keys, which are built from raw bytes.
bool Same(const Point3& a, const Point3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void Put(std::string& key, const void* p, std::size_t n) {
  key.append(static_cast<const char*>(p), n);
}

}  // namespace

// Has to run before Call and Step, since it fixes the slots and the width of the row that both
// write into.
void ViewerRecords::Setup(const Simulation& sim, const ReportCollector& report) {
  ready_ = true;
  const int agents = sim.AgentCount();
  // Running sums: agents with 2, 0 and 3 behaviors give 0, 2, 2, 5. Agent i owns the slots from
  // firstSlot_[i] up to, not including, firstSlot_[i + 1], so an agent without behaviors owns
  // none.
  firstSlot_.assign(agents + 1, 0);
  for (int i = 0; i < agents; ++i)
    firstSlot_[i + 1] = firstSlot_[i] + static_cast<int>(sim.AgentBehaviors(i).size());
  slots_ = firstSlot_[agents];
  const auto& series = report.Series();
  // Maps a series to its column among the places, -1 for the other kinds; placeSeries_ maps back.
  // If only series 1 and 2 are places, placeOf_ is -1, 0, 1 and placeSeries_ is 1, 2.
  placeOf_.assign(series.size(), -1);
  for (std::size_t s = 0; s < series.size(); ++s) {
    if (series[s].kind != DistanceSeries::kPlace) continue;
    placeOf_[s] = static_cast<int>(placeSeries_.size());
    placeSeries_.push_back(static_cast<int>(s));
  }
  row_.assign(RowBytes(), 0);
  calls_.Reset(row_.size());
  stampUses_.Reset(sizeof(StampUse));
  extras_.Reset(sizeof(ExtraDraw));
  ClearRow();
}

// Run after each appended frame as well, so that a slot not called in the next frame doesn't
// repeat old values.
void ViewerRecords::ClearRow() {
  // No calls and no places: the fields 0, the places NaN, the results "not called".
  std::fill(row_.begin(), row_.begin() + static_cast<long>(PlacesAt(0)), 0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t at = PlacesAt(0); at < PlacesAt(2); at += sizeof(float))
    std::memcpy(row_.data() + at, &nan, sizeof nan);
  // 255 can't be mistaken for a real result, because Call masks results to at most 127.
  std::fill(row_.begin() + static_cast<long>(ResultsAt()),
            row_.begin() + static_cast<long>(PatternsAt()), kNoCall);
  std::fill(row_.begin() + static_cast<long>(PatternsAt()), row_.end(), 0);
}

// Stops at the first store that refuses the folder, so a later one can't overwrite its error.
bool ViewerRecords::UseFolder(const std::string& folder, std::string& error) {
  return calls_.UseFolder(folder, error) && stampUses_.UseFolder(folder, error) &&
         extras_.UseFolder(folder, error);
}

std::string ViewerRecords::Error() const {
  for (const RowStore* s : {&calls_, &stampUses_, &extras_})
    if (!s->Error().empty()) return s->Error();
  return {};
}

// Gives the id of a list of draws, adding it if new. 0 means nothing was drawn, which is why
// lastPattern_ counts only above 0. Neither kind of draw has its place compared, so calls at
// different spots share a pattern.
int ViewerRecords::Pattern(const PatternDraw* draws, int n) {
  if (n == 0) return 0;
  auto same = [&](int id) {
    const DrawPattern& p = patterns_[id];
    if (static_cast<int>(p.size()) != n) return false;
    for (int k = 0; k < n; ++k)
      if (p[k].kind != draws[k].kind || std::memcmp(&p[k].radius, &draws[k].radius, 4) != 0 ||
          !Same(p[k].colour, draws[k].colour))
        return false;
    return true;
  };
  // Most calls draw what the call before them drew.
  if (lastPattern_ > 0 && same(lastPattern_)) return lastPattern_;
  std::string key;
  for (int k = 0; k < n; ++k) {
    Put(key, &draws[k].kind, sizeof draws[k].kind);
    Put(key, &draws[k].radius, sizeof draws[k].radius);
    Put(key, &draws[k].colour, sizeof draws[k].colour);
  }
  auto it = patternIds_.find(key);
  if (it != patternIds_.end()) return lastPattern_ = it->second;
  // Tested after the lookup, so known patterns keep their ids once the table is full. Ids stop at
  // 254, which leaves 255 free as the mark and lets an id fit its byte.
  if (patterns_.size() >= kPatternsFull) return kPatternsFull;
  const int id = static_cast<int>(patterns_.size());
  patterns_.emplace_back(draws, draws + n);
  patternIds_.emplace(std::move(key), id);
  return lastPattern_ = id;
}

void ViewerRecords::Call(const Simulation& sim, const SteeringCall& c) {
  (void)sim;
  // The calls of an agent come one after another, in the order of its behaviors.
  if (c.agent != lastAgent_) {
    // Step sets lastAgent_ back to -1; without that, a lone agent would go on counting slots from
    // the frame before.
    lastAgent_ = c.agent;
    nextSlot_ = firstSlot_[c.agent];
  }
  const int slot = nextSlot_++;
  // A call beyond the agent's own slots is dropped, as it would land in the next agent's.
  if (slot >= firstSlot_[c.agent + 1]) return;
  const int result = c.result & 0x7f;
  row_[ResultsAt() + slot] = static_cast<std::uint8_t>(result);
  const SteeringRequest& r = c.request;
  // Only what the result marks as written; the rest stays 0.
  const bool force = result & STEER_FORCE, goal = result & STEER_GOAL, speed = result & STEER_SPEED;
  // The order here is the order of the columns in the row, and kFz and kGz index it.
  const float values[kCallFields] = {force ? r.force.x : 0.0f, force ? r.force.y : 0.0f,
                                     force ? r.force.z : 0.0f, goal ? r.goal.x : 0.0f,
                                     goal ? r.goal.y : 0.0f,   goal ? r.goal.z : 0.0f,
                                     speed ? r.speed : 0.0f,   speed ? r.goalSpeed : 0.0f};
  unsigned char* fields = row_.data() + FieldAt(0) + static_cast<std::size_t>(slot) * sizeof(float);
  // Each field is a column over all slots. With 100 slots the stride is 400 bytes, so field 2 of
  // slot 3 lies 812 bytes after FieldAt(0).
  const std::size_t stride = static_cast<std::size_t>(slots_) * sizeof(float);
  for (int k = 0; k < kCallFields; ++k) std::memcpy(fields + k * stride, &values[k], sizeof(float));
  // These flags only ever turn on, so they speak for the run so far, not for one frame.
  anyZ_[0] = anyZ_[0] || values[kFz] != 0.0f;
  anyZ_[1] = anyZ_[1] || values[kGz] != 0.0f;
  anySpeed_ = anySpeed_ || speed;

  // What it drew: the request drawn where it is, the rest whole.
  constexpr int kMost = 16;
  PatternDraw drawn[kMost];
  int n = 0;
  // More than 16 draws go straight to being kept whole, so drawn can't overflow.
  bool whole = c.drawCount > kMost;
  for (int k = 0; k < c.drawCount && !whole; ++k) {
    const AgentCall& d = c.draws[k];
    if (d.kind == AgentCall::kDrawSphere && goal && Same(d.a, r.goal))
      drawn[n++] = {PatternDraw::kSphereAtGoal, d.radius, d.colour};
    else if (d.kind == AgentCall::kDrawVector && force && Same(d.a, c.inputs.position) &&
             Same(d.b, c.inputs.position + r.force))
      drawn[n++] = {PatternDraw::kForceFromAgent, 0.0f, d.colour};
    else
      whole = true;
  }
  // A call that drew anything else keeps all its draws whole, in their order.
  const int id = whole ? kPatternsFull : Pattern(drawn, n);
  // kPatternsFull comes from two cases: a draw that fits no pattern, or a new pattern when the
  // table is full. Both keep the draws below.
  row_[PatternsAt() + slot] = static_cast<std::uint8_t>(id);
  if (id != kPatternsFull) return;
  for (int k = 0; k < c.drawCount; ++k) {
    const AgentCall& d = c.draws[k];
    // Other kinds of draw also make a call whole, but have no record of their own here.
    if (d.kind != AgentCall::kDrawSphere && d.kind != AgentCall::kDrawVector) continue;
    frameExtras_.push_back(ExtraDraw{static_cast<std::uint32_t>(slot),
                                     static_cast<std::uint32_t>(d.kind), d.a.x, d.a.y, d.b.x, d.b.y,
                                     d.radius, d.colour.x, d.colour.y, d.colour.z});
  }
}

std::uint32_t ViewerRecords::StampOf(const Stroke* strokes, std::size_t n) {
  // Stamps are the same where their strokes are, to a 4096th of their size: the places of a
  // formation differ only by rounding.
  float extent = 0;
  for (std::size_t k = 0; k < n; ++k)
    for (float v : strokes[k].xy) extent = std::max(extent, std::fabs(v));
  // A power of two, so stamps of slightly different size mostly share one step. An extent of 100
  // gives 2^(6 - 12) = 1/64. An extent of zero or infinity has no usable logarithm and takes 1.
  const float q =
      extent > 0 && std::isfinite(extent) ? std::exp2(std::floor(std::log2(extent)) - 12) : 1.0f;
  // Most stamps of a frame are the one before them: looked at first, without a key.
  if (lastStamp_ < stamps_.size() && stamps_[lastStamp_].size() == n) {
    // Compared within half a step rather than by rounded values, so two coordinates on either side
    // of a rounding edge still match. A NaN fails the test and goes on to the key.
    const Stamp& last = stamps_[lastStamp_];
    bool same = true;
    for (std::size_t k = 0; k < n && same; ++k) {
      const Stroke &a = last[k], &b = strokes[k];
      same = a.closed == b.closed && Same(a.colour, b.colour) && a.xy.size() == b.xy.size();
      for (std::size_t j = 0; j < a.xy.size() && same; ++j)
        same = std::fabs(a.xy[j] - b.xy[j]) <= q / 2;
    }
    if (same) return static_cast<std::uint32_t>(lastStamp_);
  }
  std::string key;
  for (std::size_t k = 0; k < n; ++k) {
    const Stroke& s = strokes[k];
    Put(key, &s.colour, sizeof s.colour);
    // The count and the closed flag share a word: a closed stroke of 4 points gives 8 with the top
    // bit set. Having the count in the key keeps strokes split differently from running together.
    const std::uint32_t size = static_cast<std::uint32_t>(s.xy.size()) | (s.closed ? 1u << 31 : 0);
    Put(key, &size, sizeof size);
    for (float v : s.xy) {
      const long long i = std::isfinite(v) ? std::llround(v / q) : 0;
      Put(key, &i, sizeof i);
    }
  }
  auto it = stampIds_.find(key);
  if (it != stampIds_.end()) {
    lastStamp_ = it->second;
    return it->second;
  }
  const auto id = static_cast<std::uint32_t>(stamps_.size());
  // Copied, because the caller reuses its strokes for the next stamp.
  stamps_.emplace_back(strokes, strokes + n);
  for (std::size_t k = 0; k < n; ++k) stampPoints_ += strokes[k].xy.size() / 2;
  stampIds_.emplace(std::move(key), id);
  lastStamp_ = id;
  return id;
}

// Turns polylines into stamps and their uses, which wait in frameStamps_ until Step appends them.
void ViewerRecords::Helpers(const Simulation& sim, int frame,
                            const std::vector<BehaviorDrawing>& draws) {
  (void)sim;
  if (frame > helpersUntil_) return;
  if (stampPoints_ > kStampPointBudget || stampUses_.Rows() > kStampUseBudget) {
    // Drops the whole frame, so that none is left with part of its helpers. Later frames then
    // return at the first test.
    helpersUntil_ = frame - 1;
    frameStamps_.clear();
    return;
  }
  for (const BehaviorDrawing& d : draws) {
    Matrix3 tm;
    bool identity = true;
    Point3 colour(1, 1, 1);
    // The stamp being gathered: its strokes in scratch_, reused from stamp to stamp.
    std::size_t strokes = 0;
    float ax = 0, ay = 0, size = 0;
    // Stores the shape about its centre and the centre apart, so one shape drawn at many places
    // costs one stamp and a small use for each.
    auto flush = [&] {
      if (strokes == 0) return;
      frameStamps_.push_back(
          {StampOf(scratch_.data(), strokes), static_cast<std::uint32_t>(d.behavior), ax, ay});
      strokes = 0;
    };
    for (const DrawOp& op : d.ops) {
      if (op.kind == DrawOp::kSetTransform) {
        tm = op.transform;
        identity = tm.IsIdentity();
      }
      if (op.kind == DrawOp::kSetColor && op.colorKind == 0) colour = op.colour;
      if (op.kind != DrawOp::kPolyline || op.points.empty()) continue;
      // The stroke's points in the world, and its centre in the top view.
      const std::vector<Point3>* points = &op.points;
      if (!identity) {
        world_.resize(op.points.size());
        for (std::size_t k = 0; k < op.points.size(); ++k) world_[k] = op.points[k] * tm;
        points = &world_;
      }
      const std::vector<Point3>& world = *points;
      float x0 = world[0].x, y0 = world[0].y, x1 = x0, y1 = y0;
      for (const Point3& p : world) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
      }
      // Halved before adding, so very large coordinates don't overflow the sum.
      const float cx = x0 / 2 + x1 / 2, cy = y0 / 2 + y1 / 2;
      // A centre may differ by a thousandth of the larger extent: 0.05 for extents of 50 and 40.
      // The test is negated so that a NaN centre starts a new stamp.
      const float extent = std::max(x1 - x0, y1 - y0);
      // Strokes about one centre make one stamp.
      if (strokes == 0 || !(std::fabs(cx - ax) <= 1e-3f * std::max(size, extent) &&
                            std::fabs(cy - ay) <= 1e-3f * std::max(size, extent))) {
        // Must come before ax and ay change, since it records the old centre.
        flush();
        ax = cx;
        ay = cy;
        size = extent;
      }
      // scratch_ never shrinks; strokes says how many entries are live. Every field of a reused
      // entry must be set again.
      if (scratch_.size() <= strokes) scratch_.emplace_back();
      Stroke& s = scratch_[strokes++];
      s.colour = colour;
      s.closed = op.closed != 0;
      s.xy.resize(2 * world.size());
      float* xy = s.xy.data();
      // Relative to the stamp's centre, set by its first stroke, not to this stroke's own.
      for (const Point3& p : world) {
        *xy++ = p.x - ax;
        *xy++ = p.y - ay;
      }
    }
    flush();
  }
}

void ViewerRecords::Step(const Simulation& sim, const ReportCollector& report, int frame) {
  const auto f = static_cast<std::size_t>(frame - sim.StartFrame());
  // Frames must arrive in order, once each: starting at 10 with 3 rows kept, only frame 13 is
  // taken. An earlier frame turns into a huge number and is refused too.
  if (f != calls_.Rows()) return;
  // The places, as the report measured them at this frame (its AfterStep comes first).
  const std::vector<Point3>& points = report.MeasuredPoints();
  // If the report didn't measure this frame, the places stay NaN.
  if (report.LastMeasured() == frame) {
    for (std::size_t k = 0; k < placeSeries_.size(); ++k) {
      const Point3& p = points[placeSeries_[k]];
      std::memcpy(row_.data() + PlacesAt(0) + k * sizeof(float), &p.x, sizeof(float));
      std::memcpy(row_.data() + PlacesAt(1) + k * sizeof(float), &p.y, sizeof(float));
    }
  }
  calls_.Append(row_.data());
  stampUses_.AppendRows(frameStamps_.data(), frameStamps_.size());
  extras_.AppendRows(frameExtras_.data(), frameExtras_.size());
  // Running totals taken after the append: frames with 3, 0 and 2 uses give 3, 3, 5, so a frame's
  // rows start where the previous total ends.
  stampsUpTo_.push_back(stampUses_.Rows());
  extrasUpTo_.push_back(extras_.Rows());
  frameStamps_.clear();
  frameExtras_.clear();
  ClearRow();
  lastAgent_ = -1;
}

RunEvent ActionEvent(int frame, const SceneAction& a) {
  auto control = [&] { return "control " + std::to_string(a.control); };
  switch (a.kind) {
    case ActionKind::kOpen:
      return {frame, "action", "opened the panel of " + a.behavior};
    case ActionKind::kClose:
      return {frame, "action", "closed the panel"};
    case ActionKind::kPick:
      return {frame, "pick", "picked " + a.node + " (" + control() + ")"};
    case ActionKind::kSelectByName: {
      std::string names;
      // Lists at most five names: seven give the first five and "and 2 more".
      for (std::size_t k = 0; k < a.names.size() && k < 5; ++k)
        names += (k ? ", " : "") + a.names[k];
      if (a.names.size() > 5) names += " and " + std::to_string(a.names.size() - 5) + " more";
      return {frame, "pick",
              a.cancel ? "cancelled the choice by name (" + control() + ")"
                       : "chose by name " + names + " (" + control() + ")"};
    }
    case ActionKind::kPress:
      return {frame, "action", "pressed " + control()};
    case ActionKind::kSpinner: {
      char value[32];
      // %g keeps six significant digits, so 1234567 reads 1.23457e+06.
      std::snprintf(value, sizeof value, "%g", static_cast<double>(a.value));
      return {frame, "action", "set " + control() + " to " + value};
    }
    case ActionKind::kCheck:
      return {frame, "action", std::string(a.on ? "checked " : "unchecked ") + control()};
    case ActionKind::kColor: {
      char value[64];
      std::snprintf(value, sizeof value, "%g, %g, %g", static_cast<double>(a.colour.x),
                    static_cast<double>(a.colour.y), static_cast<double>(a.colour.z));
      return {frame, "action", "set the colour of " + control() + " to " + value};
    }
    case ActionKind::kUndo:
      return {frame, "action", "undid the last change"};
    case ActionKind::kRedo:
      return {frame, "action", "redid the last change undone"};
    case ActionKind::kDelete:
      return {frame, "deletion", "deleted " + a.node};
  }
  // Reached only by a kind outside the cases above, each of which returns.
  return {frame, "action", "an action"};
}

}  // namespace hostsim

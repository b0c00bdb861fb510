// The run's report: how well the followers kept their places, how the
// pursuers closed in, how fast the run went; as text and as JSON.
#include "hostsim/output/report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_map>

#include "json_text.h"

namespace hostsim {

namespace {

// printf into a string of whatever length the row needs: a long name makes a
// long row, never a cut one.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
  // Measures first and writes second. The first vsnprintf uses up its argument list, so a copy is
  // taken beforehand for the second. A format error gives a negative size and so an empty string.
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

std::string Fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// Per second: 2500000 in 2 s reads "1.25 million", 300 in 2 s reads "150". Without any measured
// time there is nothing to divide by, and a dash stands for the rate.
std::string Rate(double count, double seconds) {
  if (seconds <= 0.0) return "-";
  const double r = count / seconds;
  char buf[64];
  if (r >= 1e6)
    std::snprintf(buf, sizeof buf, "%.2f million", r / 1e6);
  else
    std::snprintf(buf, sizeof buf, "%.0f", r);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------- report

ReportCollector::ReportCollector() = default;
ReportCollector::~ReportCollector() = default;

// Before the first step there is no meter yet. The static empty list lets the returned reference
// stay valid in that case too.
const std::vector<DistanceSeries>& ReportCollector::Series() const {
  static const std::vector<DistanceSeries> none;
  return meter_ ? meter_->Series() : none;
}

// Can be called before the first step: the store remembers the folder, and the Reset in Prepare
// then starts its rows in a file there.
bool ReportCollector::KeepDistancesIn(const std::string& folder, std::string& error) {
  return distances_.UseFolder(folder, error);
}

// Runs its body once, at the first step seen, when the series can be listed from the simulation.
// All the buffers are sized here, so AfterStep can index them without further checks.
void ReportCollector::Prepare(const Simulation& sim) {
  if (meter_) return;
  meter_ = std::make_unique<RunDistances>(sim);
  const std::size_t series = meter_->Series().size();
  first_ = sim.StartFrame();
  behaviorCount_ = sim.Behaviors().size();
  distances_.Reset(series * sizeof(float));
  row_.resize(series);
  // One flat table, a row of behaviors for each frame of the run. An entry of -1 means that the
  // behavior followed no node at that frame.
  followed_.assign(static_cast<std::size_t>(sim.FrameCount()) * behaviorCount_, -1);
  points_.resize(series);
  lastNode_.assign(behaviorCount_, nullptr);
  lastName_.assign(behaviorCount_, -1);
}

void ReportCollector::AfterStep(const Simulation& sim, int frame) {
  Prepare(sim);
  // Only the frame next in order is taken. With first_ at 0 and five frames measured, frame 5 is
  // accepted, while a repeated 4 or a skipped-to 7 is ignored. This keeps row k of the store the
  // row of frame first_ + k, and the bound at the end frame keeps followed_ from being written
  // past its end.
  if (frame - first_ != measured_ || frame > sim.EndFrame()) return;
  meter_->Measure(sim, frame, row_.data(), points_.data());
  distances_.Append(row_.data());
  const TimeValue t = frame * GetTicksPerFrame();
  for (int b : sim.BehaviorsInUse()) {
    SceneNode* node = FollowedNode(sim.Behaviors()[b], t);
    // The table entry keeps its -1 from Prepare.
    if (!node) continue;
    // The name is looked up only when the behavior turns to another node, as the search through
    // names_ is linear and would otherwise run for every behavior at every frame. Nodes of the
    // same name share one index, so indices compare as names do.
    if (node != lastNode_[b]) {
      const std::string name = node->NameOfNode();
      auto it = std::find(names_.begin(), names_.end(), name);
      lastName_[b] = static_cast<int>(it - names_.begin());
      if (it == names_.end()) names_.push_back(name);
      lastNode_[b] = node;
    }
    followed_[static_cast<std::size_t>(frame - first_) * behaviorCount_ + b] = lastName_[b];
  }
  // Counted last, once the distances and the followed names of the frame are both in place, since
  // readers take the measured frames from this count.
  ++measured_;
}

// Goes back from `frame`, or from the last measured frame if that is earlier, to the latest frame
// where the behavior followed something. A leader deleted at frame 40 is thus still named for
// frame 100. The result is empty when it followed nothing up to there.
std::string ReportCollector::FollowedName(int b, int frame) const {
  for (int f = std::min(frame, LastMeasured()); f >= first_; --f) {
    const int id = FollowedAt(b, f);
    if (id >= 0) return names_[id];
  }
  return "";
}

// Lays out the follower and pursuer rows first, then goes once through the stored distances and
// adds each to the row of its series, and last works out what needs the totals. followerOf and
// pursuerOf lead from a series to its row; a series has an entry in just one of them.
RunReport ReportCollector::Report(const Simulation& sim, const std::string& scene, int first,
                                  int last, bool windowed) const {
  RunReport r;
  r.scene = scene;
  r.startFrame = sim.StartFrame();
  r.endFrame = sim.EndFrame();
  r.agents = sim.AgentCount();
  r.frames = sim.StepsDone();
  r.agentSteps = sim.AgentSteps();
  r.seconds = sim.StepSeconds();
  r.rejectedRequests = sim.RejectedRequests();
  // The window is cut to the frames measured, so the default of a whole run and a window beyond
  // its ends both come out as frames that have a row in the store.
  first = std::max(first, first_);
  last = std::min(last, LastMeasured());
  r.firstShown = first;
  r.lastShown = last;
  r.windowed = windowed;
  const std::vector<DistanceSeries>& series = Series();

  // Followers by formation, in the scene's order of agents; the settling frames are left out.
  std::vector<int> followers;
  for (size_t s = 0; s < series.size(); ++s) {
    if (series[s].kind == DistanceSeries::kPlace) followers.push_back(static_cast<int>(s));
  }
  // Sorting by behavior brings each formation's followers together, which GroupLines relies on: it
  // joins only neighbouring rows into one group.
  std::stable_sort(followers.begin(), followers.end(), [&](int a, int b) {
    return series[a].behavior != series[b].behavior ? series[a].behavior < series[b].behavior
                                                    : series[a].agent < series[b].agent;
  });
  // Sized in full before any address is taken. Growing the vector later would leave the pointers
  // in followerOf dangling; the pursuers below are handled the same way.
  r.followers.resize(followers.size());
  std::vector<FollowerReport*> followerOf(series.size(), nullptr);
  std::vector<double> sums(series.size(), 0.0);
  for (size_t k = 0; k < followers.size(); ++k) {
    const DistanceSeries& ds = series[followers[k]];
    FollowerReport& fr = r.followers[k];
    fr.behavior = sim.Behaviors()[ds.behavior].name;
    fr.agent = sim.AgentName(ds.agent);
    fr.leader = FollowedName(ds.behavior, last);
    followerOf[followers[k]] = &fr;
  }
  // Pursuers in the scene's order of agents, every frame counted.
  std::vector<PursuerReport*> pursuerOf(series.size(), nullptr);
  size_t pursuers = 0;
  for (const DistanceSeries& ds : series) pursuers += ds.kind == DistanceSeries::kTarget;
  r.pursuers.resize(pursuers);
  // The last frame up to `last` where a pursuer's distance was measured and its pursuit
  // followed a node: the target's name is the one seen there, though the node may be gone now.
  std::vector<int> named(series.size(), -1);
  // By pursuer: its own name among the nodes followed (-1 when no pursuit followed it), whether
  // it has stood on its target since the first frame, and the frames of the figures left out
  // for either.
  std::vector<int> ownName(series.size(), -1);
  std::vector<char> onTarget(series.size(), 0);
  std::vector<int> ownFrames(series.size(), 0), onFrames(series.size(), 0);
  // The keys are views of the strings in names_, which this const method does not change, so they
  // stay valid while the map is used.
  std::unordered_map<std::string_view, int> followedNames;  // a crowd may follow many nodes
  if (pursuers > 0) {
    for (size_t i = 0; i < names_.size(); ++i)
      followedNames.emplace(names_[i], static_cast<int>(i));
  }
  for (size_t s = 0, k = 0; s < series.size(); ++s) {
    const DistanceSeries& ds = series[s];
    if (ds.kind != DistanceSeries::kTarget) continue;
    PursuerReport& pr = r.pursuers[k++];
    pr.behavior = sim.Behaviors()[ds.behavior].name;
    pr.agent = sim.AgentName(ds.agent);
    pursuerOf[s] = &pr;
    if (const auto own = followedNames.find(pr.agent); own != followedNames.end())
      ownName[s] = own->second;
  }

  // The distances are read a few frames at a time, from the first frame measured on: the
  // pursuers' targets are named from before the window too.
  const int settled = std::max(first, sim.StartFrame() + kSettleFrames);
  const size_t count = series.size();
  // About 2^18 floats, or 1 MB, are read at a time, between 1 and 256 frames. With 10000 series
  // that is 26 frames, with 100 series the cap of 256, and with more than 262144 series still one
  // frame. The inner max avoids a division by zero when there are no series.
  const int per =
      static_cast<int>(std::clamp<size_t>((size_t{1} << 18) / std::max<size_t>(count, 1), 1, 256));
  std::vector<float> rows(static_cast<size_t>(per) * count);
  for (int from = first_; from <= last && count > 0; from += per) {
    const int n = std::min(per, last - from + 1);
    distances_.Read(static_cast<std::size_t>(from - first_), 0,
                    static_cast<std::size_t>(n) * count * sizeof(float), rows.data());
    for (int k = 0; k < n; ++k) {
      const int f = from + k;
      const float* row = rows.data() + static_cast<size_t>(k) * count;
      for (size_t s = 0; s < count; ++s) {
        const float d = row[s];
        if (PursuerReport* pr = pursuerOf[s]) {
          const int followed = FollowedAt(series[s].behavior, f);
          if (std::isnan(d)) {
            // Its own agent as its target is measured as nothing, and named all the same.
            if (followed >= 0 && followed == ownName[s]) {
              named[s] = f;
              // The name is taken from any frame up to `last`, but the count rises only inside the
              // window: the comparison adds 1 or 0.
              ownFrames[s] += f >= first;
            }
            continue;
          }
          if (followed >= 0) named[s] = f;
          // Standing on its target from the start is not closing in on it: those frames are
          // left out until the two part.
          if (f == first_ && d == 0.0f) onTarget[s] = 1;
          if (onTarget[s]) {
            if (d == 0.0f) {
              onFrames[s] += f >= first;
              continue;
            }
            // Once the two have parted, a later distance of 0 is an approach like any other and
            // counts as within 1 unit.
            onTarget[s] = 0;
          }
          // Placed after the lines above because the target's name and the standing on it must be
          // followed from the first frame measured, even when the window begins later.
          if (f < first) continue;
          const double dd = d;
          if (dd <= 1.0) {
            ++pr->framesWithin1;
            // A negative firstWithin means not yet within. Distances of 3, 0.8, 1.5 and 0.6 at
            // frames 0 to 3 give a first frame of 1, two frames within, a farthest of 1.5
            // afterwards and stayedWithin false.
            if (pr->firstWithin < 0) {
              pr->firstWithin = f;
              pr->stayedWithin = true;
            }
          }
          if (pr->firstWithin >= 0) {
            pr->farthestAfterWithin = std::max(pr->farthestAfterWithin, dd);
            if (dd > 1.0) pr->stayedWithin = false;
          }
          // A negative closest means that no distance has been counted yet. The strict comparison
          // keeps the earliest frame when the same distance comes again.
          if (pr->closest < 0.0 || dd < pr->closest) {
            pr->closest = dd;
            pr->closestFrame = f;
          }
        } else if (FollowerReport* fr = followerOf[s]) {
          // The frames before the window and those without a place are left out. What remains
          // proves that the follower had a place, even if only settling frames follow.
          if (std::isnan(d) || f < first) continue;
          fr->hadPlace = true;
          // Taken before the settling frames are dropped, so a run too short to give any sample
          // still reports its end distance.
          if (f == last) fr->endDistance = d;
          if (f < settled) continue;
          ++fr->samples;
          sums[s] += d;
          // The first sample replaces whatever the row started with, so that maxFrame is set even
          // when every distance is 0.
          if (fr->samples == 1 || d > fr->maxDistance) {
            fr->maxDistance = d;
            fr->maxFrame = f;
          }
          if (d <= 1.0f) ++fr->framesWithin1;
        }
      }
    }
  }
  for (size_t s = 0; s < count; ++s) {
    if (FollowerReport* fr = followerOf[s]) {
      fr->meanDistance = fr->samples ? sums[s] / fr->samples : 0.0;
    } else if (PursuerReport* pr = pursuerOf[s]) {
      // named is set only at frames where the behavior followed a node, so the index found there
      // is not -1 and can be used on names_ directly.
      if (named[s] >= 0) pr->target = names_[FollowedAt(series[s].behavior, named[s])];
      // A reason is given only when no distance at all was counted in the window. Where both kinds
      // of frame occurred, having been its own target comes first; kNo is left for a pursuer with
      // neither.
      if (pr->closest < 0.0)
        pr->nothingToCloseOn = ownFrames[s] > 0  ? NothingToCloseOn::kOwnAgent
                               : onFrames[s] > 0 ? NothingToCloseOn::kOnTarget
                                                 : NothingToCloseOn::kNo;
    }
  }
  return r;
}

// Five names with `shown` at 2 give "a, b and 3 more".
std::string NameList(const std::vector<std::string>& names, size_t shown) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < shown; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > shown) out += " and " + std::to_string(names.size() - shown) + " more";
  return out;
}

namespace {

// Median and 95th percentile (nearest rank) of `v`, which is sorted here.
void Spread(std::vector<double>& v, double& median, double& p95) {
  // The list must not be empty, and the callers see to that. Ten values give the mean of the fifth
  // and sixth as the median, and a rank of ceil(9.5) = 10, so the largest value, as the 95th
  // percentile.
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
  const size_t rank = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(n)));
  p95 = v[std::max<size_t>(rank, 1) - 1];
}

std::string Percent(int part, int whole) {
  return whole > 0 ? Fixed(100.0 * part / whole, 0) + "%" : "-";
}

// The group must hold at least one row. Its rows share a behavior, so the first one's name and
// leader stand for all of them in the heading.
void FollowerLines(const std::vector<const FollowerReport*>& group, std::string& out) {
  const FollowerReport& head = *group.front();
  out += "formation \"" + head.behavior + "\" (leader \"" + head.leader +
         "\"): distance to place after the first " + std::to_string(kSettleFrames) + " frames\n";
  std::string line;
  if (static_cast<int>(group.size()) <= kListLimit) {
    out += "  follower              mean       max  at frame       end  within 1\n";
    for (const FollowerReport* f : group) {
      // Without samples the mean and maximum have no meaning, so words take the place of the
      // figures and tell a follower that never had a place from one whose places all fell in the
      // settling frames.
      if (f->samples == 0) {
        line = Format("  %-16s  %s\n", f->agent.c_str(),
                      f->hadPlace ? "no frame after the settling frames" : "no place recorded");
      } else {
        const std::string end = f->endDistance >= 0.0 ? Fixed(f->endDistance, 3) : "-";
        line = Format("  %-16s %9.3f %9.3f %9d %9s %9s\n", f->agent.c_str(), f->meanDistance,
                      f->maxDistance, f->maxFrame, end.c_str(),
                      Percent(f->framesWithin1, f->samples).c_str());
      }
      out += line;
    }
    return;
  }
  // A big formation in a few lines: the spread of the followers' means, and the worst of them.
  std::vector<const FollowerReport*> placed;  // measured after the settling frames
  std::vector<std::string> placeless;
  for (const FollowerReport* f : group) {
    // The two lists need not add up to the group: a follower placed only during the settling
    // frames has no samples and yet had a place, so it is in neither.
    if (f->samples > 0) placed.push_back(f);
    if (!f->hadPlace) placeless.push_back(f->agent);
  }
  line =
      Format("  %zu followers, %zu with a place\n", group.size(), group.size() - placeless.size());
  out += line;
  if (!placed.empty()) {
    std::vector<double> means, shares;
    for (const FollowerReport* f : placed) {
      means.push_back(f->meanDistance);
      // The samples are above 0 for everyone in `placed`, so the share is defined.
      shares.push_back(static_cast<double>(f->framesWithin1) / f->samples);
    }
    double median = 0, p95 = 0, shareMedian = 0, shareP95 = 0;
    Spread(means, median, p95);
    Spread(shares, shareMedian, shareP95);
    line = Format(
        "  mean distance: median %.3f, 95th percentile %.3f; "
        "frames within 1 unit: median %.0f%%\n",
        median, p95, 100.0 * shareMedian);
    out += line;
    // Worst first by mean distance; followers with equal means keep the order of the group.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const FollowerReport* a, const FollowerReport* b) {
                       return a->meanDistance > b->meanDistance;
                     });
    out += "  worst five          mean       max  at frame\n";
    for (size_t i = 0; i < placed.size() && i < 5; ++i) {
      line = Format("  %-16s %9.3f %9.3f %9d\n", placed[i]->agent.c_str(), placed[i]->meanDistance,
                    placed[i]->maxDistance, placed[i]->maxFrame);
      out += line;
    }
  }
  if (!placeless.empty()) out += "  no place recorded: " + NameList(placeless) + "\n";
}

// Empty for a pursuer that was not within 1 unit at any counted frame, which PursuerLines uses to
// leave the last column out.
std::string AfterWithin(const PursuerReport& p) {
  if (p.firstWithin < 0) return "";
  if (p.stayedWithin) return "stayed within";
  return "then up to " + Fixed(p.farthestAfterWithin, 2) + " off";
}

// Why a pursuer (`one`) or some pursuers had no target to close on.
std::string NoTargetToCloseOn(NothingToCloseOn why, bool one) {
  const std::string reason = why == NothingToCloseOn::kOwnAgent
                                 ? (one ? "it was its own target" : "each was its own target")
                                 : (one ? "it stood on its target from the first frame"
                                        : "they stood on their target from the first frame");
  return "no target to close on: " + reason;
}

void PursuerLines(const std::vector<const PursuerReport*>& group, std::string& out) {
  const PursuerReport& head = *group.front();
  // Counted over the whole group before the heading is written, since the heading is the same for
  // a listed and for a summed-up pursuit.
  int cameWithin = 0;
  for (const PursuerReport* p : group) cameWithin += p->firstWithin >= 0 ? 1 : 0;
  // What happened, not what was meant to.
  out += "pursuit \"" + head.behavior + "\" (target \"" + head.target +
         "\"): " + std::to_string(cameWithin) + " of " + std::to_string(group.size()) +
         " came within 1 unit\n";
  std::string line;
  if (static_cast<int>(group.size()) <= kListLimit) {
    out += "  pursuer           within 1 unit      closest approach        frames within 1\n";
    for (const PursuerReport* p : group) {
      std::string within =
          p->firstWithin >= 0 ? "frame " + std::to_string(p->firstWithin) : "never";
      std::string closest =
          p->closest >= 0.0 ? Fixed(p->closest, 3) + " at frame " + std::to_string(p->closestFrame)
                            : "no target";
      std::string after =
          p->firstWithin >= 0 ? std::to_string(p->framesWithin1) + ", " + AfterWithin(*p) : "";
      // The reason is tested first because such a pursuer also has no firstWithin and would
      // otherwise read as "never" and "no target". The row without a last column has a format of
      // its own, so it ends without padding.
      if (p->nothingToCloseOn != NothingToCloseOn::kNo)
        line = Format("  %-16s  %s\n", p->agent.c_str(),
                      NoTargetToCloseOn(p->nothingToCloseOn, true).c_str());
      else if (after.empty())
        line = Format("  %-16s  %-17s  %s\n", p->agent.c_str(), within.c_str(), closest.c_str());
      else
        line = Format("  %-16s  %-17s  %-22s  %s\n", p->agent.c_str(), within.c_str(),
                      closest.c_str(), after.c_str());
      out += line;
    }
    return;
  }
  // A big pursuit in a few lines.
  std::vector<const PursuerReport*> targeted;
  int within = 0, stayed = 0;
  std::vector<double> firsts;
  for (const PursuerReport* p : group) {
    if (p->closest >= 0.0) targeted.push_back(p);
    if (p->firstWithin >= 0) {
      ++within;
      firsts.push_back(p->firstWithin);
      if (p->stayedWithin) ++stayed;
    }
  }
  line = Format("  %zu pursuers: %d came within 1 unit, %d of them stayed within\n", group.size(),
                within, stayed);
  out += line;
  // Spread needs at least one value, and a pursuit where nobody came within 1 unit has none.
  if (!firsts.empty()) {
    double median = 0, p95 = 0;
    Spread(firsts, median, p95);
    line = Format("  first frame within 1 unit: median %.0f, 95th percentile %.0f\n", median, p95);
    out += line;
  }
  if (!targeted.empty()) {
    std::vector<double> closest;
    for (const PursuerReport* p : targeted) closest.push_back(p->closest);
    double median = 0, p95 = 0;
    Spread(closest, median, p95);
    line = Format("  closest approach: median %.3f, 95th percentile %.3f\n", median, p95);
    out += line;
    // The farthest first, so the five rows below show the pursuers that got least near.
    std::stable_sort(
        targeted.begin(), targeted.end(),
        [](const PursuerReport* a, const PursuerReport* b) { return a->closest > b->closest; });
    out += "  farthest five       closest approach\n";
    for (size_t i = 0; i < targeted.size() && i < 5; ++i) {
      line = Format("  %-16s  %.3f at frame %d\n", targeted[i]->agent.c_str(), targeted[i]->closest,
                    targeted[i]->closestFrame);
      out += line;
    }
  }
  // What is left after both reasons are taken off had no target for another cause. Of 10 pursuers
  // with 6 targeted, 3 their own target and none standing on it, 1 remains. Nobody is taken off
  // twice, as a reason is set only where closest is negative.
  size_t untargeted = group.size() - targeted.size();
  for (NothingToCloseOn why : {NothingToCloseOn::kOwnAgent, NothingToCloseOn::kOnTarget}) {
    const size_t n = std::count_if(group.begin(), group.end(), [&](const PursuerReport* p) {
      return p->nothingToCloseOn == why;
    });
    if (n == 0) continue;
    out += "  " + std::to_string(n) + " had " + NoTargetToCloseOn(why, n == 1) + "\n";
    untargeted -= n;
  }
  if (untargeted > 0) out += "  " + std::to_string(untargeted) + " had no target\n";
}

// Each behavior's rows, in the scene's order up to the next behavior's, written as a group by
// `lines`.
template <typename Row>
void GroupLines(const std::vector<Row>& rows,
                void (*lines)(const std::vector<const Row*>& group, std::string& out),
                std::string& out) {
  // A group ends where the behavior's name changes, so rows a, a, b, a make three groups. The
  // inner loop takes at least the row at i, so no group is empty and the outer loop moves on.
  for (size_t i = 0; i < rows.size();) {
    std::vector<const Row*> group;
    size_t end = i;
    while (end < rows.size() && rows[end].behavior == rows[i].behavior)
      group.push_back(&rows[end++]);
    lines(group, out);
    i = end;
  }
}

// `v` where it is known, otherwise null.
template <typename T>
nlohmann::ordered_json OrNull(bool known, const T& v) {
  return known ? nlohmann::ordered_json(v) : nlohmann::ordered_json();
}

}  // namespace

// The heading, the groups and the speed come in a fixed order; the window and the rejected
// requests get a line only when there is something to say.
std::string ReportText(const RunReport& r) {
  std::string out = r.scene + ": frames " + std::to_string(r.startFrame) + " to " +
                    std::to_string(r.endFrame) + ", " + std::to_string(r.agents) +
                    (r.agents == 1 ? " agent\n" : " agents\n");
  if (r.windowed)
    out += "figures over frames " + std::to_string(r.firstShown) + " to " +
           std::to_string(r.lastShown) + " only\n";
  GroupLines(r.followers, FollowerLines, out);
  GroupLines(r.pursuers, PursuerLines, out);
  out += std::to_string(r.frames) + " frames in " + Fixed(r.seconds, 3) +
         " s: " + Rate(r.frames, r.seconds) + " frames/s, " +
         Rate(static_cast<double>(r.agentSteps), r.seconds) + " agent steps/s\n";
  if (r.rejectedRequests > 0)
    out += "warning: " + std::to_string(r.rejectedRequests) +
           " steering requests were left out: a field in use was not a finite number\n";
  return out;
}

namespace {

// The entries of one of the report's arrays of an entry an agent, as the text that
// `dump(2)` gives them at the report's second level: a crowd's entries as one tree would take
// many times the text they make.
class ArrayText {
 public:
  void Add(const nlohmann::ordered_json& e) {
    text_ += text_.empty() ? "[\n    " : ",\n    ";
    // The entry is dumped as if it stood alone, from column 0. Four spaces after each newline move
    // it to the depth it has inside an array of the document. The dumped string is a temporary
    // that lives until the loop ends.
    for (const char c : e.dump(2)) {
      text_ += c;
      if (c == '\n') text_ += "    ";  // a newline is never inside a dumped string
    }
  }
  // An empty list is written as "[]", as the dump itself would write it. The text is moved out, so
  // this is called once, after the last Add.
  std::string Take() {
    if (text_.empty()) return "[]";
    text_ += "\n  ]";
    return std::move(text_);
  }

 private:
  std::string text_;
};

// The report's document as JSON dumped with its two lists of an entry an agent as null, and the
// lists' texts: a crowd's lists are most of the document.
struct ReportParts {
  std::string dumped, followers, pursuers;
};

// ordered_json keeps the fields in the order they are first assigned, so the order of the
// statements here is the order in the document.
ReportParts MakeReportParts(const RunReport& r) {
  nlohmann::ordered_json j;
  j["scene"] = r.scene;
  j["frames"] = {{"start", r.startFrame}, {"end", r.endFrame}};
  j["agents"] = r.agents;
  j["settleFrames"] = kSettleFrames;
  ArrayText followers, pursuers;
  for (const FollowerReport& f : r.followers) {
    nlohmann::ordered_json e;
    e["behavior"] = f.behavior;
    e["agent"] = f.agent;
    e["leader"] = f.leader;
    e["samples"] = f.samples;
    e["meanDistance"] = OrNull(f.samples != 0, f.meanDistance);
    e["maxDistance"] = OrNull(f.samples != 0, f.maxDistance);
    e["maxFrame"] = OrNull(f.samples != 0, f.maxFrame);
    e["endDistance"] = OrNull(f.endDistance >= 0.0, f.endDistance);
    // Not through OrNull: the share is worked out only where there are samples.
    e["shareWithin1"] =
        f.samples ? nlohmann::ordered_json(static_cast<double>(f.framesWithin1) / f.samples)
                  : nlohmann::ordered_json();
    e["hadPlace"] = f.hadPlace;
    followers.Add(e);
  }
  // The null holds the list's place among the fields. PutFieldTexts and ForFieldTexts look for it
  // and put the text of the entries there.
  j["followers"] = nullptr;
  for (const PursuerReport& p : r.pursuers) {
    nlohmann::ordered_json e;
    e["behavior"] = p.behavior;
    e["agent"] = p.agent;
    e["target"] = p.target;
    e["firstFrameWithin1"] = OrNull(p.firstWithin >= 0, p.firstWithin);
    e["closestApproach"] = OrNull(p.closest >= 0.0, p.closest);
    e["closestFrame"] = OrNull(p.closestFrame >= 0, p.closestFrame);
    e["framesWithin1"] = p.framesWithin1;
    e["stayedWithin1"] = OrNull(p.firstWithin >= 0, p.stayedWithin);
    e["farthestAfterWithin1"] = OrNull(p.firstWithin >= 0, p.farthestAfterWithin);
    // Only where it applies, as "shownFrames" is: a pursuer that had something to close on
    // has no such field.
    if (p.nothingToCloseOn == NothingToCloseOn::kOwnAgent) e["nothingToCloseOn"] = "ownAgent";
    if (p.nothingToCloseOn == NothingToCloseOn::kOnTarget) e["nothingToCloseOn"] = "onTarget";
    pursuers.Add(e);
  }
  j["pursuers"] = nullptr;
  nlohmann::ordered_json perf;
  perf["frames"] = r.frames;
  perf["agentSteps"] = r.agentSteps;
  perf["seconds"] = r.seconds;
  // A run without measured time has no rate, and null stands for it, as the division would give
  // infinity or NaN.
  perf["framesPerSecond"] =
      r.seconds > 0.0 ? nlohmann::ordered_json(r.frames / r.seconds) : nlohmann::ordered_json();
  perf["agentStepsPerSecond"] =
      r.seconds > 0.0 ? nlohmann::ordered_json(static_cast<double>(r.agentSteps) / r.seconds)
                      : nlohmann::ordered_json();
  j["performance"] = perf;
  j["rejectedRequests"] = r.rejectedRequests;
  if (r.windowed) j["shownFrames"] = {{"start", r.firstShown}, {"end", r.lastShown}};
  j["warnings"] = r.warnings;
  return {j.dump(2), followers.Take(), pursuers.Take()};
}

// These match what dump(2) writes around a top-level key: a newline, exactly two spaces and the
// quote before it, a colon and one space after. Deeper keys are indented further and do not match.
// A change of the dump's indent has to be made here too.
constexpr std::string_view kReportLead = "\n  \"", kReportSeparator = "\": ";

}  // namespace

std::string ReportJson(const RunReport& r) {
  ReportParts parts = MakeReportParts(r);
  std::string text = PutFieldTexts(
      parts.dumped, kReportLead, kReportSeparator,
      {{"followers", std::move(parts.followers)}, {"pursuers", std::move(parts.pursuers)}});
  // Fits in the one character of room that PutFieldTexts reserves, so a large document is not
  // copied again for it.
  text += '\n';
  return text;
}

void WriteReportJson(const RunReport& r, std::ostream& out) {
  ReportParts parts = MakeReportParts(r);
  // Gives the same bytes as ReportJson, but passes the pieces straight to the stream, so the
  // lists' texts are not joined into a second large string.
  ForFieldTexts(
      parts.dumped, kReportLead, kReportSeparator,
      {{"followers", std::move(parts.followers)}, {"pursuers", std::move(parts.pursuers)}},
      [&](std::string_view piece) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      });
  out << '\n';
}

}  // namespace hostsim

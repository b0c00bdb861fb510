// The run's report: how well the followers kept their places, how the
// pursuers closed in, how fast the run went.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "hostsim/output/row_store.h"
#include "hostsim/output/run_distances.h"
#include "hostsim/sim/simulation.h"

namespace hostsim {

// Frames at the start of a run that the followers' figures leave out: they are settling in.
constexpr int kSettleFrames = 30;

// Above this many followers of one formation (or pursuers of one pursuit) the text report
// summarises them instead of giving a line each.
constexpr int kListLimit = 20;

struct FollowerReport {
  std::string behavior, agent, leader;
  int samples = 0;            // frames with a place, after the settling frames
  double meanDistance = 0.0;  // to its place
  double maxDistance = 0.0;
  int maxFrame = -1;          // first frame of the largest distance; -1 without samples
  int framesWithin1 = 0;      // of the samples, those within 1 unit of its place
  double endDistance = -1.0;  // at the last frame; -1 when it had no place there
  bool hadPlace = false;      // a place at some frame, settling frames included
};

// Why a pursuer that had a target had nothing to close on over the figures' frames.
enum class NothingToCloseOn {
  kNo,        // it had something to close on at some frame, or no target at all
  kOwnAgent,  // its target was its own agent
  kOnTarget,  // it stood on its target from the run's first frame on
};

struct PursuerReport {
  std::string behavior, agent, target;
  int firstWithin = -1;   // first frame within 1 unit of its target; -1 when never
  double closest = -1.0;  // closest approach; -1 when it never had a target
  int closestFrame = -1;
  int framesWithin1 = 0;  // frames within 1 unit in all
  // From its first frame within 1 unit on: the farthest it was from its target, and whether it
  // stayed within 1 unit. Meaningful only when firstWithin >= 0.
  double farthestAfterWithin = 0.0;
  bool stayedWithin = false;
  // The frames where its target is its own agent, and those from the run's first frame on where
  // it stands exactly on its target, are left out of the figures above: there is no target to
  // close on there. When no frame is left, this says why.
  NothingToCloseOn nothingToCloseOn = NothingToCloseOn::kNo;
};

struct RunReport {
  std::string scene;
  int startFrame = 0, endFrame = 0;
  int agents = 0;
  std::vector<FollowerReport> followers;
  std::vector<PursuerReport> pursuers;
  int frames = 0;  // steps done
  std::int64_t agentSteps = 0;
  double seconds = 0.0;  // time spent stepping
  int rejectedRequests = 0;
  // Frames the figures are taken over (the whole run unless a window was asked for).
  int firstShown = 0, lastShown = 0;
  bool windowed = false;
  std::vector<std::string> warnings;  // a behavior set up wrong, one line each
};

// Measures, frame by frame, each formation follower's distance to its place
// (its recorded offset times the leader's transform without scale, from the
// formation's block) and each pursuer's distance to its target, keeps them
// for the whole run, and notes the node each behavior follows at each frame.
class ReportCollector : public SimObserver {
 public:
  ReportCollector();
  ~ReportCollector() override;
  // Keeps the distances in a temporary file of `folder` rather than in memory (call before the
  // run). False, with the reason in `error`, when no such file can be made.
  bool KeepDistancesIn(const std::string& folder, std::string& error);
  // Lists the pairs; the first AfterStep does it when nobody asked before.
  void Prepare(const Simulation& sim);
  void AfterStep(const Simulation& sim, int frame) override;
  // The report so far, with the run's figures taken over frames first..last (clamped to the
  // frames measured).
  RunReport Report(const Simulation& sim, const std::string& scene, int first, int last,
                   bool windowed) const;

  // The measured pairs, and the distances of pairs s to s + count - 1 at a measured frame, into
  // `out` (NaN: nothing to measure). False when they could not be read back (see Error()).
  const std::vector<DistanceSeries>& Series() const;
  bool ReadDistances(int frame, int s, int count, float* out) const {
    return distances_.Read(static_cast<std::size_t>(frame - first_), s * sizeof(float),
                           static_cast<std::size_t>(count) * sizeof(float), out);
  }
  // The name of the node behavior b followed at a measured frame; null when it followed none.
  const std::string* FollowedNameAt(int b, int frame) const {
    const int id = FollowedAt(b, frame);
    return id < 0 ? nullptr : &names_[id];
  }
  // Empty unless keeping or reading the distances failed; then what went wrong.
  std::string Error() const { return distances_.Error(); }
  int FirstMeasured() const { return first_; }
  int LastMeasured() const { return first_ + measured_ - 1; }
  // The places and targets that the pairs were measured to at LastMeasured() (NaN where
  // nothing was measured), by pair.
  const std::vector<Point3>& MeasuredPoints() const { return points_; }

 private:
  // The index into names_ of the node behavior b followed at `frame`; -1 when none.
  int FollowedAt(int b, int frame) const {
    return followed_[static_cast<std::size_t>(frame - first_) * behaviorCount_ + b];
  }
  // The name of the node behavior b followed at the last frame up to `frame` where it followed
  // one; empty when none.
  std::string FollowedName(int b, int frame) const;

  std::unique_ptr<RunDistances> meter_;
  int first_ = 0, measured_ = 0;
  RowStore distances_;          // a row of floats a frame, pair after pair
  std::vector<float> row_;      // the latest measured frame's distances
  std::vector<Point3> points_;  // the places and targets of the latest measured frame
  // By frame and behavior, an index into names_ of the node it followed; -1 when none.
  std::vector<int> followed_;
  std::size_t behaviorCount_ = 0;
  std::vector<std::string> names_;
  std::vector<SceneNode*> lastNode_;  // by behavior, with lastName_: the names already looked up
  std::vector<int> lastName_;
};

// Text for the terminal, and report.json.
std::string ReportText(const RunReport& report);
// The first `shown` names of a list, joined by commas, and how many more.
std::string NameList(const std::vector<std::string>& names, std::size_t shown = 5);
std::string ReportJson(const RunReport& report);
// The same text written to `out` as it is made, without the whole of it held at once.
void WriteReportJson(const RunReport& report, std::ostream& out);

}  // namespace hostsim

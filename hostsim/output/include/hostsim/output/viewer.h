// The run as a page that plays it back: NAME.html, one self-contained file
// that a browser opens from the file system. Every frame's top view (agents
// along their heading, their trails, followed nodes, each follower's place and
// each pursuer's goal), and below it each follower's distance to its place and
// each pursuer's distance to its target against the frame.
//
// The page carries the run as base64 of little-endian arrays: positions at
// single precision, headings and speeds quantised, goals as half-precision
// offsets from their agent, distances at single precision.
#pragma once

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "hostsim/output/report.h"
#include "hostsim/output/row_store.h"
#include "hostsim/sim/simulation.h"

namespace hostsim {

// Watches a run for what only its calls tell: each pursuer's goal (from its
// steering requests) and each follower's place; the distances and the nodes the
// behaviors follow come from the report. Add it to the simulation before Begin;
// write the page after the run.
class ViewerRecorder : public SimObserver {
 public:
  // The distances and places come from `report`, which measures them once for every output:
  // add it to the simulation before the viewer, so that its AfterStep at a frame comes first.
  // The page's arrays are cut into pieces of `pieceBytes` (before base64).
  explicit ViewerRecorder(ReportCollector& report, std::size_t pieceBytes = std::size_t{48} << 20);
  ~ViewerRecorder() override;

  // Keeps the goals in a temporary file of `folder` rather than in memory (call before the run).
  // False, with the reason in `error`, when no such file can be made.
  bool KeepGoalsIn(const std::string& folder, std::string& error);
  // Empty unless keeping or reading the goals failed; then what went wrong.
  std::string Error() const { return goals_.Error(); }

  bool ObservesSteering() const override { return true; }
  void AfterSteering(const Simulation& sim, const SteeringCall& call) override;
  void AfterStep(const Simulation& sim, int frame) override;

  // The page, titled with the scene's name, of the frames from `first` to `last` (both kept to
  // the frames stepped); by default all of them. Its arrays are encoded on `threads` threads
  // (0: a few, as the machine has them) and written in order.
  void Write(const Simulation& sim, const std::string& title, std::ostream& out,
             int first = std::numeric_limits<int>::min(),
             int last = std::numeric_limits<int>::max(), int threads = 0) const;

 private:
  void Setup(const Simulation& sim);

  ReportCollector& report_;
  std::size_t pieceBytes_;
  bool ready_ = false;
  int frames_ = 0;  // frames the buffers hold, from the start frame
  std::vector<int> firstSeries_;     // by agent: its first series; by agent + 1: the end
  // A row a frame, series after series: x and y offsets, half precision; the frame being
  // stepped is in goalRow_ until its AfterStep.
  RowStore goals_;
  std::vector<std::uint16_t> goalRow_;
};

// Single precision to half precision, rounded to nearest even; beyond the half range it keeps
// the sign at the largest finite value. NaN stays NaN.
std::uint16_t ToHalf(float v);

// Base64 of `size` bytes appended to `out`.
void AppendBase64(std::string& out, const void* data, std::size_t size);

}  // namespace hostsim

// The run as a page that plays it back and lets one inspect it: NAME.html,
// one self-contained file that a browser opens from the file system. Every
// frame's top view (agents along their heading, their trails, followed nodes,
// each follower's place and each pursuer's goal, the helpers the behaviors
// drew), each follower's distance to its place and each pursuer's distance to
// its target against the frame, and for a selected agent every behavior's
// request at the frame.
//
// The page carries the run in blocks of frames: each block the frames' arrays
// (velocities, from which the page adds up the positions bit for bit, the
// requests of every steering call as the call left them, the distances, the
// places, the helpers drawn), each array's bytes in planes, compressed with
// deflate and written as base64, so that a crowd's page opens block by block.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "hostsim/output/report.h"
#include "hostsim/sim/scene_file.h"
#include "hostsim/sim/simulation.h"

namespace hostsim {

class ViewerRecords;
struct RunEvent;

// Watches a run for what only its calls tell: every steering call's request and the helpers
// drawn in it, the behaviors' own helpers, each follower's place; the distances and the nodes
// the behaviors follow come from the report. Add it to the simulation before Begin; write the
// page after the run.
class ViewerRecorder : public SimObserver {
 public:
  // The distances and places come from `report`, which measures them once for every output:
  // add it to the simulation before the viewer, so that its AfterStep at a frame comes first.
  // The page's blocks hold about `blockBytes` of arrays each (before compression).
  explicit ViewerRecorder(ReportCollector& report, std::size_t blockBytes = std::size_t{4} << 20);
  ~ViewerRecorder() override;

  // Keeps the records of every frame in temporary files of `folder` rather than in memory (call
  // before the run). False, with the reason in `error`, when no such file can be made.
  bool KeepRecordsIn(const std::string& folder, std::string& error);
  // Empty unless keeping or reading the records failed; then what went wrong.
  std::string Error() const;

  // What happened, for the page's time line: warnings given at `frame`, and an action done there.
  void NoteWarnings(int frame, const std::vector<std::string>& lines);
  void NoteAction(int frame, const SceneAction& action);

  bool ObservesSteering() const override { return true; }
  bool ObservesHelpers() const override { return true; }
  void AfterSteering(const Simulation& sim, const SteeringCall& call) override;
  void AfterHelpers(const Simulation& sim, int frame,
                    const std::vector<BehaviorDrawing>& draws) override;
  void AfterStep(const Simulation& sim, int frame) override;

  // The page, titled with the scene's name, of the frames from `first` to `last` (both kept to
  // the frames stepped); by default all of them. Its blocks are encoded on `threads` threads
  // (0: a few, as the machine has them) and written in order.
  void Write(const Simulation& sim, const std::string& title, std::ostream& out,
             int first = std::numeric_limits<int>::min(),
             int last = std::numeric_limits<int>::max(), int threads = 0) const;

 private:
  void Setup(const Simulation& sim);

  ReportCollector& report_;
  std::size_t blockBytes_;
  std::unique_ptr<ViewerRecords> records_;
  std::vector<RunEvent> events_;
};

// Base64 of `size` bytes appended to `out`.
void AppendBase64(std::string& out, const void* data, std::size_t size);

// Raw deflate (no header) of `size` bytes appended to `out`, at the quickest level: the page
// inflates it with the browser's own DecompressionStream("deflate-raw").
void AppendDeflated(std::string& out, const void* data, std::size_t size);
// The Base64 of that raw deflate appended to `out`, without a copy of the deflated bytes kept.
void AppendDeflatedBase64(std::string& out, const void* data, std::size_t size);

}  // namespace hostsim

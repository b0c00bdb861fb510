// Running a scene file the way `hostsim run` does: load it, run the
// simulation with its actions, and write the picture, the table, the report,
// the trace, the glTF export and the saved scene. The outputs are one set (output_set.h):
// they appear together, with a manifest written last, or not at all.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hostsim/output/report.h"

namespace hostsim {

struct RunOptions {
  std::string outDir = "out";
  bool limitFrames = false;  // run only frames first..last of the scene's range
  int firstFrame = 0, lastFrame = 0;
  // Outputs (tables, picture, report figures) only for frames windowFirst..windowLast of a run
  // that still runs every frame.
  bool window = false;
  int windowFirst = 0, windowLast = 0;
  bool trace = false;
  bool viewer = true;    // also write NAME.html, the run as a page that plays it back
  bool display = true;   // false: no helpers are drawn or recorded
  std::string saveFile;  // where to write the scene in the saved form; empty: nowhere
  // Where to write the scene in the saved form as the first frame's actions left it, those panel
  // actions left out; empty: nowhere.
  std::string saveRecordedFile;
  bool gltf = false;      // also write NAME.glb, the run as an animated glTF
  bool progress = false;  // a progress bar on standard error
  bool writeFiles = true;
  std::string pluginFolder;  // empty: the build's
  // Asked before every step and before the outputs are put in place; true ends the run there
  // with exit code 3 and nothing written. For callers that run scenes on a thread of their own.
  std::function<bool()> cancelled;
  // Called once the run has ended, the report made and the outputs (if any) in place, with the
  // simulation and its measurements; it may take the records (Simulation::TakeRecords). Where
  // files were written, the helper frames' draws are gone with the picture drawn from them.
  std::function<void(Simulation&, const ReportCollector&)> finished;
};

// Exit codes: 0 done, 1 the run failed (an output could not be written, or memory ran out),
// 2 bad input, 3 cancelled (RunOptions::cancelled).
struct RunOutcome {
  int exitCode = 0;
  std::string error;  // the one message when exitCode is not 0
  RunReport report;
  std::vector<std::string> written;  // files written, final names
  std::vector<std::string> notes;    // remarks that are no error
  std::string traceText;             // the trace, when asked for and not written to a file
  // Wall-clock seconds of the run's parts, in order: "load", "begin" (making the records),
  // "run" (begin, the steps with their actions and observers, End), then each output by its suffix
  // (".csv", ".svg", ...; the CSV and the picture are made at the same time) and "outputs" for all
  // of them, renames included.
  std::vector<std::pair<std::string, double>> timings;
};

// Runs the scene text read from `file` (the name used in messages).
RunOutcome RunScene(const std::string& file, const std::string& text, const RunOptions& options);
// Reads the file and runs it; a file larger than this is refused.
constexpr size_t kMaxSceneBytes = size_t{64} << 20;
RunOutcome RunSceneFile(const std::string& path, const RunOptions& options);

// For a program that runs scenes (the tool): a run whose memory or threads run out where it
// cannot fail on its own (an allocation in a destructor on the way out of another failure, in
// a thread's own function) ends the process as a failed run does, with its temporaries and the
// folders it made removed, one message and exit 1, instead of aborting. Other reasons to
// terminate keep the handler there was.
void EndRunsThatRunOutOfResourcesCleanly();

// Parses "A:B" (two integers, A <= B).
bool ParseFrameRange(const std::string& text, int& first, int& last);

}  // namespace hostsim

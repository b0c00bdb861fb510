// One run of a scene file, from its text to the files it leaves.
#include "hostsim/run/scene_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <system_error>

#include "hostsim/output/csv.h"
#include "hostsim/output/distances_csv.h"
#include "hostsim/output/frame_blocks.h"
#include "hostsim/output/gltf_export.h"
#include "hostsim/output/memory_use.h"
#include "hostsim/output/svg_render.h"
#include "hostsim/output/trace.h"
#include "hostsim/output/viewer.h"
#include "hostsim/run/output_target.h"
#include "hostsim/sim/scene_file.h"
#include "hostsim/sim/setup_warnings.h"
#include "output_set.h"

namespace hostsim {

namespace {

namespace fs = std::filesystem;

// A bar on standard error, once the run has taken more than a moment.
class ProgressBar : public SimObserver {
 public:
  void AfterStep(const Simulation& sim, int frame) override {
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
      started_ = true;
      begin_ = now;
      last_ = now;
      return;
    }
    if (now - begin_ < std::chrono::milliseconds(400) ||
        now - last_ < std::chrono::milliseconds(100))
      return;
    last_ = now;
    shown_ = true;
    const int done = frame - sim.StartFrame() + 1;
    const int total = sim.FrameCount();
    const int width = 40;
    const int filled = total > 0 ? done * width / total : width;
    std::string bar(filled, '#');
    bar.resize(width, '.');
    std::fprintf(stderr, "\r[%s] %3d%%  frame %d of %d", bar.c_str(),
                 total > 0 ? done * 100 / total : 100, frame, sim.EndFrame());
    std::fflush(stderr);
  }
  ~ProgressBar() override {
    if (shown_) {
      std::fprintf(stderr, "\r\033[K");
      std::fflush(stderr);
    }
  }

 private:
  bool started_ = false, shown_ = false;
  std::chrono::steady_clock::time_point begin_, last_;
};

// The outcome in a few lines for the picture's legend.
std::vector<std::string> SummaryLines(const RunReport& r) {
  std::vector<std::string> lines;
  char buf[600];  // room for two names as the picture writes them
  auto name = [](const std::string& s) { return PictureName(s); };
  for (size_t i = 0; i < r.followers.size();) {
    size_t end = i;
    double worst = -1, sum = 0;
    int counted = 0;
    std::string worstName;
    std::vector<std::string> placeless;
    while (end < r.followers.size() && r.followers[end].behavior == r.followers[i].behavior) {
      const FollowerReport& f = r.followers[end++];
      if (!f.hadPlace) placeless.push_back(name(f.agent));
      if (f.samples == 0) continue;
      sum += f.meanDistance;
      ++counted;
      if (f.meanDistance > worst) {
        worst = f.meanDistance;
        worstName = name(f.agent);
      }
    }
    if (counted > 0) {
      std::snprintf(buf, sizeof buf, "%s: mean distance to place %.2f",
                    name(r.followers[i].behavior).c_str(), sum / counted);
      lines.push_back(buf);
      std::snprintf(buf, sizeof buf, "  (after frame %d; worst %s, %.2f)",
                    r.startFrame + kSettleFrames - 1, worstName.c_str(), worst);
      lines.push_back(buf);
    }
    if (!placeless.empty()) {
      const std::string names = NameList(placeless);
      lines.push_back(counted > 0 ? "  never had a place: " + names
                                  : name(r.followers[i].behavior) + ": no place for " + names);
    }
    i = end;
  }
  for (const PursuerReport& p : r.pursuers) {
    if (p.firstWithin >= 0)
      std::snprintf(buf, sizeof buf, "%s: within 1 unit of %s at frame %d", name(p.agent).c_str(),
                    name(p.target).c_str(), p.firstWithin);
    else if (p.closest >= 0)
      std::snprintf(buf, sizeof buf, "%s: never within 1 unit (closest %.2f)",
                    name(p.agent).c_str(), p.closest);
    else
      std::snprintf(buf, sizeof buf, "%s: had no target", name(p.agent).c_str());
    lines.push_back(buf);
  }
  return lines;
}

// Empty when frames a:b of `option` lie inside lo:hi (`inside` names them); the message otherwise.
std::string FrameRangeError(const char* option, int a, int b, int lo, int hi, const char* inside,
                            const std::string& file) {
  if (a <= b && a >= lo && b <= hi) return {};
  return std::string(option) + " " + std::to_string(a) + ":" + std::to_string(b) +
         ": expected frames A:B with A <= B inside " + inside + " " + std::to_string(lo) + ":" +
         std::to_string(hi) + " (" + file + ")";
}

}  // namespace

bool ParseFrameRange(const std::string& text, int& first, int& last) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  try {
    size_t used = 0;
    const std::string a = text.substr(0, colon), b = text.substr(colon + 1);
    if (a.empty() || b.empty()) return false;
    first = std::stoi(a, &used);
    if (used != a.size()) return false;
    last = std::stoi(b, &used);
    if (used != b.size()) return false;
  } catch (const std::exception&) {
    return false;
  }
  return first <= last;
}

namespace {

using Clock = std::chrono::steady_clock;

// What the phases of one run share. The members are made in this order and undone in the
// reverse: the observers before the simulation they watch, the simulation before the files its
// table streams into, and all of them before the scene whose behaviors they use.
struct SceneRun {
  SceneRun(const std::string& sceneFile, const RunOptions& runOptions, RunOutcome& outcome)
      : file(sceneFile), options(runOptions), out(outcome) {}

  // A phase that fails calls this and returns what it returns: the run ends with `code` and the
  // message in `error`.
  bool Fail(int code) {
    exitCode = code;
    return false;
  }
  bool Fail(int code, std::string message) {
    error = std::move(message);
    return Fail(code);
  }
  // Whether the caller has asked the run to end (RunOptions::cancelled).
  bool Cancelled() const { return options.cancelled && options.cancelled(); }
  void Lap(const char* part, Clock::time_point since) {
    out.timings.emplace_back(part, std::chrono::duration<double>(Clock::now() - since).count());
  }
  const SceneData& Data() const { return scene.Data(); }
  std::string OutPath(const std::string& suffix) const {
    return (dir / (Data().name + suffix)).string();
  }

  const std::string& file;
  const RunOptions& options;
  RunOutcome& out;
  int exitCode = 0;
  std::string error;
  const Clock::time_point loading = Clock::now();

  LoadedScene scene;
  int first = 0, last = 0;            // the frames run
  int shownFirst = 0, shownLast = 0;  // the frames the outputs show
  std::string saved;                  // with --save: the scene as it was loaded
  OutputSet files;  // takes relative paths from the working folder as the run starts
  fs::path dir;     // the output folder as given
  std::optional<Simulation> sim;
  ReportCollector report;
  std::ostringstream traceBuffer;  // the trace when no files are written
  std::unique_ptr<TraceWriter> trace;
  std::unique_ptr<CsvStream> csv;  // the table is written while the run goes on
  std::unique_ptr<GltfRecorder> gltf;
  std::unique_ptr<ViewerRecorder> viewer;
  std::unique_ptr<ProgressBar> progress;
  SetupWarnings warnings;
  std::string recorded;  // with --save-recorded: the scene as the first frame's actions left it
  // What stands where --save and --save-recorded write: a FIFO, a character device or a
  // standard stream is written through, not made one of the set.
  OutputTarget saveTarget, recordedTarget;
};

// The plug-ins' folder is taken from the working folder before the first plug-in loads: a
// plug-in may change the working folder as it loads.
bool LoadScene(SceneRun& run, const std::string& text) {
  const std::string plugins = run.files.Absolute(run.options.pluginFolder);
  if (!run.scene.Load(run.file, text, run.error, plugins)) return run.Fail(2);
  return true;
}

// The frames run and the frames the outputs show, each inside the other's bounds, and a glTF
// file that can hold them.
bool ChooseFrames(SceneRun& run) {
  const RunOptions& options = run.options;
  const SceneData& data = run.Data();
  run.first = data.startFrame;
  run.last = data.endFrame;
  if (options.limitFrames) {
    std::string wrong = FrameRangeError("--frames", options.firstFrame, options.lastFrame,
                                        run.first, run.last, "the scene's frames", run.file);
    if (!wrong.empty()) return run.Fail(2, std::move(wrong));
    run.first = options.firstFrame;
    run.last = options.lastFrame;
  }
  run.shownFirst = run.first;
  run.shownLast = run.last;
  if (options.window) {
    std::string wrong = FrameRangeError("--write-frames", options.windowFirst, options.windowLast,
                                        run.first, run.last, "the frames run", run.file);
    if (!wrong.empty()) return run.Fail(2, std::move(wrong));
    run.shownFirst = options.windowFirst;
    run.shownLast = options.windowLast;
  }
  const std::int64_t frameCount = static_cast<std::int64_t>(run.last) - run.first + 1;
  if (options.gltf && options.writeFiles &&
      !GltfFits(data.nodes.size(), static_cast<std::uint64_t>(frameCount)))
    return run.Fail(
        2, run.file + ": --gltf: " + std::to_string(data.nodes.size()) + " nodes over " +
               std::to_string(frameCount) +
               " frames make a glTF file larger than a .glb can hold (4 GiB); run fewer frames");
  return true;
}

// Whether the saved scene that `option` names is written through what stands there, rather
// than put in as a file with the others; false with the run failed when it can be neither.
bool SavedSceneTarget(SceneRun& run, const std::string& path, OutputTarget& target) {
  if (path.empty()) return true;
  target = LookAtTarget(run.files.Absolute(path));
  if (target.kind == OutputTarget::kOther)
    return run.Fail(2, "cannot write " + path + ": it is " + target.what +
                           "; --save and --save-recorded write a file, a FIFO or a character "
                           "device");
  return true;
}

// The output folder is made when missing; anything else at its name is a bad option.
bool CheckOutputFolder(SceneRun& run) {
  const std::string given = run.dir.string();
  const std::string path = run.files.Absolute(given);
  const OutputTarget target = LookAtTarget(path);
  if (target.kind == OutputTarget::kFolder) return true;
  if (target.kind != OutputTarget::kNone)
    return run.Fail(2, "--out " + given + ": expected a folder, found " + target.what);
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    const fs::path leadsTo = fs::read_symlink(path, ec);
    return run.Fail(2, "--out " + given + ": expected a folder; it is a link to " +
                           leadsTo.string() + ", which does not exist");
  }
  return true;
}

// Every output's final name, before the first step: two outputs at one place, or an output
// at a folder or at what it cannot go through, is a bad option.
bool CheckOutputs(SceneRun& run) {
  const RunOptions& options = run.options;
  run.dir = options.outDir.empty() ? fs::path(".") : fs::path(options.outDir);
  if (!options.writeFiles) return true;
  if (!CheckOutputFolder(run)) return false;
  if (!SavedSceneTarget(run, options.saveFile, run.saveTarget) ||
      !SavedSceneTarget(run, options.saveRecordedFile, run.recordedTarget))
    return false;
  run.files.SetManifest(run.OutPath(".manifest.json"));
  // In the order the run opens them, so that a clash is told as it would be then.
  std::vector<std::string> targets;
  if (options.trace) targets.push_back(run.OutPath(".trace.jsonl"));
  targets.push_back(run.OutPath(".csv"));
  if (options.viewer) targets.push_back(run.OutPath(".html"));
  targets.push_back(run.OutPath(".distances.csv"));
  if (options.gltf) targets.push_back(run.OutPath(".glb"));
  targets.push_back(run.OutPath(".svg"));
  targets.push_back(run.OutPath(".report.json"));
  if (!options.saveFile.empty() && !run.saveTarget.WrittenThrough())
    targets.push_back(options.saveFile);
  if (!options.saveRecordedFile.empty() && !run.recordedTarget.WrittenThrough())
    targets.push_back(options.saveRecordedFile);
  if (!run.files.CheckTargets(targets, run.error)) return run.Fail(2);
  return true;
}

// The output folder, and the simulation of the frames run with the report watching it.
bool MakeSimulation(SceneRun& run) {
  const RunOptions& options = run.options;
  run.saved = options.saveFile.empty() ? std::string() : run.scene.SavedText();
  if (options.writeFiles && (!run.files.MakeFolder(run.dir.string(), run.error) ||
                             !run.files.LockFolder(run.dir.string(), run.error)))
    return run.Fail(1);
  SimOptions so;
  so.startFrame = run.first;
  so.endFrame = run.last;
  so.display = options.display ? 1 : 0;
  if (options.display) so.helperFrames = ChooseHelperFrames(run.shownFirst, run.shownLast);
  run.sim.emplace(run.scene.Behaviors(), run.scene.AgentSetups(), so);
  run.sim->AddObserver(&run.report);
  return true;
}

// The observers that record, while the run goes on, what the outputs asked for need.
bool AddRecorders(SceneRun& run) {
  const RunOptions& options = run.options;
  Simulation& sim = *run.sim;
  std::ostream* traceStream = nullptr;
  if (options.trace) {
    if (options.writeFiles) {
      traceStream = run.files.Open(run.OutPath(".trace.jsonl"), run.error);
      if (!traceStream) return run.Fail(1);
    } else {
      traceStream = &run.traceBuffer;
    }
  }
  if (traceStream) {
    run.trace = std::make_unique<TraceWriter>(*traceStream);
    sim.AddObserver(run.trace.get());
  }
  if (options.writeFiles) {
    std::ostream* csvFile = run.files.Open(run.OutPath(".csv"), run.error);
    if (!csvFile) return run.Fail(1);
    run.csv = std::make_unique<CsvStream>(sim, *csvFile, FrameBlocks::DefaultThreads(),
                                          run.shownFirst, run.shownLast);
    sim.AddObserver(run.csv.get());
  }
  if (options.gltf) {
    run.gltf = std::make_unique<GltfRecorder>();
    sim.AddObserver(run.gltf.get());
  }
  if (options.viewer && options.writeFiles) {
    run.viewer = std::make_unique<ViewerRecorder>(run.report);
    sim.AddObserver(run.viewer.get());
  }
  // What is measured at every frame for the outputs written after the run waits for them in the
  // output folder rather than in memory.
  const std::string folder = run.files.Absolute(run.dir.string());
  if (options.writeFiles && (!run.report.KeepDistancesIn(folder, run.error) ||
                             (run.viewer && !run.viewer->KeepRecordsIn(folder, run.error))))
    return run.Fail(1);
  if (options.progress) {
    run.progress = std::make_unique<ProgressBar>();
    sim.AddObserver(run.progress.get());
  }
  return true;
}

// Every frame with the actions due before it.
bool RunFrames(SceneRun& run) {
  Simulation& sim = *run.sim;
  run.Lap("load", run.loading);
  const auto running = Clock::now();
  sim.Begin();
  run.Lap("begin", running);
  // However the frames end, the simulation ends and the progress bar goes.
  auto stop = [&] {
    sim.End();
    run.progress.reset();
  };
  for (;;) {
    if (run.Cancelled()) {
      stop();
      return run.Fail(3, run.file + ": interrupted");
    }
    const size_t done = run.scene.ActionsDone();
    if (!run.scene.DoActionsUpTo(sim.Frame(), &sim, run.error)) {
      stop();
      return run.Fail(2);
    }
    if (run.viewer)
      for (size_t k = done; k < run.scene.ActionsDone(); ++k)
        run.viewer->NoteAction(sim.Frame(), run.scene.Data().actions[k]);
    // A behavior set up wrong is told at the first frame and after each frame's actions.
    if (sim.Frame() <= run.last && (sim.Frame() == run.first || run.scene.ActionsDone() != done)) {
      const std::vector<std::string> told = run.warnings.Check(run.file, sim, sim.Frame());
      if (run.viewer) run.viewer->NoteWarnings(sim.Frame(), told);
    }
    if (sim.Frame() == run.first) {
      if (!run.options.saveRecordedFile.empty()) run.recorded = run.scene.RecordedText();
      // Nothing reads the scene's nodes as the file gave them after this.
      run.scene.ForgetReadNodes();
    }
    if (!sim.Step()) break;
  }
  stop();
  run.scene.ClosePanel();
  run.Lap("run", running);
  return true;
}

// The outcome's report and notes; without files, the trace as text.
void TakeReport(SceneRun& run) {
  RunOutcome& out = run.out;
  out.report = run.report.Report(*run.sim, run.Data().name, run.shownFirst, run.shownLast,
                                 run.options.window);
  out.report.warnings = run.warnings.All();
  out.notes = run.scene.Notes();
  if (!run.options.writeFiles && run.options.trace) out.traceText = run.traceBuffer.str();
}

// The picture is drawn on a thread of its own while the table is finished and the distances are
// written, and so is the viewer page: they all only read the finished records. Where no thread
// can start, each is made on this thread when its result is asked for.
bool WriteFromRecords(SceneRun& run, Clock::time_point writing, std::string& pictureText) {
  const Simulation& sim = *run.sim;
  SvgOptions svg;
  svg.title = run.Data().name;
  svg.summary = SummaryLines(run.out.report);
  svg.firstFrame = run.shownFirst;
  svg.lastFrame = run.shownLast;
  double svgSeconds = 0;
  auto picture = std::async(std::launch::async | std::launch::deferred, [&] {
    const auto drawing = Clock::now();
    std::string text = RenderTopView(sim, svg);
    svgSeconds = std::chrono::duration<double>(Clock::now() - drawing).count();
    return text;
  });
  std::ostream* page = run.viewer ? run.files.Open(run.OutPath(".html"), run.error) : nullptr;
  if (run.viewer && !page) return run.Fail(1);
  double pageSeconds = 0;
  auto paging = std::async(std::launch::async | std::launch::deferred, [&] {
    if (!page) return;
    const auto started = Clock::now();
    run.viewer->Write(sim, run.Data().name, *page, run.shownFirst, run.shownLast);
    pageSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  });
  run.csv->Finish();
  run.Lap(".csv", writing);
  const auto measuring = Clock::now();
  std::ostream* distances = run.files.Open(run.OutPath(".distances.csv"), run.error);
  if (distances) WriteDistancesCsv(sim, run.report, run.shownFirst, run.shownLast, *distances);
  run.Lap(".distances.csv", measuring);
  pictureText = picture.get();
  // Only the picture reads the helper frames' draws.
  run.sim->ForgetHelpers();
  run.out.timings.emplace_back(".svg", svgSeconds);
  paging.get();
  if (run.viewer) run.out.timings.emplace_back(".html", pageSeconds);
  if (!distances) return run.Fail(1);
  // The distances and goals were read back from their files for the outputs.
  for (const std::string& failed :
       {run.report.Error(), run.viewer ? run.viewer->Error() : std::string()}) {
    if (!failed.empty()) return run.Fail(1, failed);
  }
  return true;
}

// The glTF export asks the nodes for their transforms, so it waits for the picture.
bool ExportGltf(SceneRun& run) {
  if (!run.gltf) return true;
  const auto exporting = Clock::now();
  std::ostream* glb = run.files.Open(run.OutPath(".glb"), run.error);
  GltfOptions go;
  go.sceneName = run.Data().name;
  if (!glb || !WriteGltf(*run.sim, *run.gltf, go, *glb, run.error)) {
    // A write that failed says why (a full disk); the export's own reasons name the file.
    if (glb) {
      const std::string failedWrite = run.files.WriteError(run.OutPath(".glb"));
      run.error = failedWrite.empty() ? run.OutPath(".glb") + ": " + run.error : failedWrite;
    }
    return run.Fail(1);
  }
  run.Lap(".glb", exporting);
  return true;
}

// A saved scene joins the set, or is written through what stands at its name; `through` gets
// the names written through.
bool WriteSavedScene(SceneRun& run, const std::string& path, const OutputTarget& target,
                     const std::string& text, std::vector<std::string>& through) {
  if (path.empty()) return true;
  if (!target.WrittenThrough()) return run.files.Write(path, text, run.error);
  if (!WriteThrough(run.files.Absolute(path), path, target, text, run.error)) return false;
  through.push_back(path);
  return true;
}

// The outputs made in memory join the set, and the whole set is put in place. What is written
// through goes first: it cannot be taken back, and a failure there leaves the set out.
bool CommitOutputs(SceneRun& run, const std::string& pictureText) {
  const RunOptions& options = run.options;
  OutputSet& files = run.files;
  std::string& error = run.error;
  if (run.Cancelled()) return run.Fail(3, run.file + ": interrupted");
  std::vector<std::string> through;
  // The report is written as it is made: a crowd's text is tens of megabytes.
  auto writeReport = [&] {
    std::ostream* report = files.Open(run.OutPath(".report.json"), error);
    if (!report) return false;
    WriteReportJson(run.out.report, *report);
    ReturnFreedMemory();
    return true;
  };
  if (!files.Write(run.OutPath(".svg"), pictureText, error) || !writeReport() ||
      !WriteSavedScene(run, options.saveFile, run.saveTarget, run.saved, through) ||
      !WriteSavedScene(run, options.saveRecordedFile, run.recordedTarget, run.recorded, through) ||
      !files.Commit(run.out.written, error)) {
    run.out.written.clear();
    return run.Fail(1);
  }
  run.out.written.insert(run.out.written.end(), through.begin(), through.end());
  return true;
}

// The files of the run, from the records once it is over.
bool WriteOutputs(SceneRun& run) {
  if (!run.options.writeFiles) return true;
  const auto writing = Clock::now();
  std::string pictureText;
  if (!WriteFromRecords(run, writing, pictureText) || !ExportGltf(run) ||
      !CommitOutputs(run, pictureText))
    return false;
  run.Lap("outputs", writing);
  return true;
}

// `owned`, when given, is `text` itself, which nothing reads once the scene is loaded: a crowd's
// scene text is tens of megabytes, given back before the run's records are made.
RunOutcome RunSceneUnguarded(const std::string& file, const std::string& text, std::string* owned,
                             const RunOptions& options) {
  RunOutcome out;
  SceneRun run(file, options, out);
  bool done = LoadScene(run, text);
  if (owned) std::string().swap(*owned);
  done = done && ChooseFrames(run) && CheckOutputs(run) && MakeSimulation(run) &&
         AddRecorders(run) && RunFrames(run);
  if (done) {
    TakeReport(run);
    done = WriteOutputs(run);
  }
  if (done && options.finished) options.finished(*run.sim, run.report);
  // The one place a failed phase becomes the outcome.
  if (!done) {
    out.exitCode = run.exitCode;
    out.error = run.error;
  }
  return out;
}

// The scene file of the run under way, for a message given when nothing else can be done.
char runningFile[512];
std::atomic<bool> running{false};

// Where a run's memory or threads ran out at a place that cannot fail on its own (a destructor
// that allocates on the way out of another failure, a thread's own function): ends the process
// as a failed run ends, with nothing but system calls, for nothing more can be allocated.
std::terminate_handler previousTerminate = nullptr;
[[noreturn]] void OnTerminate() {
  const char* reason = nullptr;
  const char* detail = nullptr;
  if (std::exception_ptr thrown = std::current_exception()) {
    try {
      std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
      reason = "not enough memory for the run";
    } catch (const std::system_error& e) {
      reason = "the run could not start a thread";
      detail = e.what();
    } catch (...) {
    }
  }
  RemovePendingOutputs();
  if (!reason) {
    if (previousTerminate) previousTerminate();
    std::abort();
  }
  auto say = [](const char* text) {
    if (::write(STDERR_FILENO, text, std::strlen(text)) < 0) return;
  };
  if (running.load()) {
    say(runningFile);
    say(": ");
  }
  say(reason);
  if (detail) {
    say(" (");
    say(detail);
    say(")");
  }
  say("\n");
  ::_exit(1);
}

}  // namespace

void EndRunsThatRunOutOfResourcesCleanly() {
  static std::once_flag once;
  std::call_once(once, [] { previousTerminate = std::set_terminate(OnTerminate); });
}

namespace {

RunOutcome RunSceneGuarded(const std::string& file, const std::string& text, std::string* owned,
                           const RunOptions& options) {
  GiveLargeBuffersTheirOwnPages();
  std::snprintf(runningFile, sizeof runningFile, "%s", file.c_str());
  running.store(true);
  struct NotRunning {
    ~NotRunning() { running.store(false); }
  } notRunning;
  // Whatever was under way has been undone on the way out: its temporaries are gone.
  try {
    return RunSceneUnguarded(file, text, owned, options);
  } catch (const std::bad_alloc&) {
    RunOutcome out;
    out.exitCode = 1;
    out.error = file + ": not enough memory for the run";
    return out;
  } catch (const std::system_error& e) {
    // A worker thread that could not start.
    RunOutcome out;
    out.exitCode = 1;
    out.error = file + ": the run could not start a thread (" + e.what() + ")";
    return out;
  }
}

}  // namespace

RunOutcome RunScene(const std::string& file, const std::string& text, const RunOptions& options) {
  return RunSceneGuarded(file, text, nullptr, options);
}

RunOutcome RunSceneFile(const std::string& path, const RunOptions& options) {
  RunOutcome out;
  out.exitCode = 2;
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  const bool folder = fs::is_directory(path, ec);
  if (!in || folder) {
    out.error = path + ": expected a scene file that can be read (" +
                (folder ? std::string("it is a folder") : std::string(std::strerror(errno))) + ")";
    return out;
  }
  // Read at most one byte past the limit, so that an endless input (/dev/zero) ends too.
  std::string text;
  char buffer[1 << 16];
  while (in && text.size() <= kMaxSceneBytes) {
    in.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<size_t>(in.gcount()));
  }
  if (text.size() > kMaxSceneBytes) {
    out.error = path + ": expected a scene file of at most " +
                std::to_string(kMaxSceneBytes >> 20) + " MiB";
    return out;
  }
  if (in.bad()) {
    out.error = path + ": expected a scene file that can be read (" + std::strerror(errno) + ")";
    return out;
  }
  return RunSceneGuarded(path, text, &text, options);
}

}  // namespace hostsim

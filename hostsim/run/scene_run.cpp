// One run of a scene file, from its text to the files it leaves.
#include "hostsim/run/scene_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <new>
#include <sstream>

#include "hostsim/output/csv.h"
#include "hostsim/output/distances_csv.h"
#include "hostsim/output/frame_blocks.h"
#include "hostsim/output/gltf_export.h"
#include "hostsim/output/memory_use.h"
#include "hostsim/output/svg_render.h"
#include "hostsim/output/trace.h"
#include "output_set.h"
#include "hostsim/sim/scene_file.h"
#include "hostsim/sim/setup_warnings.h"
#include "hostsim/output/viewer.h"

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

RunOutcome RunSceneUnguarded(const std::string& file, const std::string& text,
                             const RunOptions& options) {
  RunOutcome out;
  using Clock = std::chrono::steady_clock;
  auto lap = [&](const char* part, Clock::time_point since) {
    out.timings.emplace_back(part, std::chrono::duration<double>(Clock::now() - since).count());
  };
  const auto loading = Clock::now();
  LoadedScene scene;
  std::string error;
  if (!scene.Load(file, text, error, options.pluginFolder)) {
    out.exitCode = 2;
    out.error = error;
    return out;
  }
  const SceneData& data = scene.Data();
  int first = data.startFrame, last = data.endFrame;
  if (options.limitFrames) {
    out.error = FrameRangeError("--frames", options.firstFrame, options.lastFrame, first, last,
                                "the scene's frames", file);
    if (!out.error.empty()) {
      out.exitCode = 2;
      return out;
    }
    first = options.firstFrame;
    last = options.lastFrame;
  }
  int shownFirst = first, shownLast = last;
  if (options.window) {
    out.error = FrameRangeError("--write-frames", options.windowFirst, options.windowLast, first,
                                last, "the frames run", file);
    if (!out.error.empty()) {
      out.exitCode = 2;
      return out;
    }
    shownFirst = options.windowFirst;
    shownLast = options.windowLast;
  }
  const std::int64_t frameCount = static_cast<std::int64_t>(last) - first + 1;
  if (options.gltf && options.writeFiles &&
      !GltfFits(data.nodes.size(), static_cast<std::uint64_t>(frameCount))) {
    out.exitCode = 2;
    out.error = file + ": --gltf: " + std::to_string(data.nodes.size()) + " nodes over " +
                std::to_string(frameCount) +
                " frames make a glTF file larger than a .glb can hold (4 GiB); run fewer frames";
    return out;
  }
  const std::string saved = options.saveFile.empty() ? std::string() : scene.SavedText();

  OutputSet files;
  const fs::path dir = options.outDir.empty() ? fs::path(".") : fs::path(options.outDir);
  auto outPath = [&](const std::string& suffix) { return (dir / (data.name + suffix)).string(); };
  if (options.writeFiles) {
    if (!files.MakeFolder(dir.string(), error)) {
      out.exitCode = 1;
      out.error = error;
      return out;
    }
    files.SetManifest(outPath(".manifest.json"));
  }

  SimOptions so;
  so.startFrame = first;
  so.endFrame = last;
  so.display = options.display ? 1 : 0;
  if (options.display) so.helperFrames = ChooseHelperFrames(shownFirst, shownLast);
  Simulation sim(scene.Behaviors(), scene.AgentSetups(), so);

  ReportCollector report;
  sim.AddObserver(&report);
  std::ostringstream traceBuffer;
  std::ostream* traceStream = nullptr;
  if (options.trace) {
    if (options.writeFiles) {
      traceStream = files.Open(outPath(".trace.jsonl"), error);
      if (!traceStream) {
        out.exitCode = 1;
        out.error = error;
        return out;
      }
    } else {
      traceStream = &traceBuffer;
    }
  }
  std::unique_ptr<TraceWriter> trace;
  if (traceStream) {
    trace = std::make_unique<TraceWriter>(*traceStream);
    sim.AddObserver(trace.get());
  }
  // The table is written while the run goes on.
  std::unique_ptr<CsvStream> csv;
  if (options.writeFiles) {
    std::ostream* csvFile = files.Open(outPath(".csv"), error);
    if (!csvFile) {
      out.exitCode = 1;
      out.error = error;
      return out;
    }
    csv = std::make_unique<CsvStream>(sim, *csvFile, FrameBlocks::DefaultThreads(), shownFirst, shownLast);
    sim.AddObserver(csv.get());
  }
  std::unique_ptr<GltfRecorder> gltf;
  if (options.gltf) {
    gltf = std::make_unique<GltfRecorder>();
    sim.AddObserver(gltf.get());
  }
  std::unique_ptr<ViewerRecorder> viewer;
  if (options.viewer && options.writeFiles) {
    viewer = std::make_unique<ViewerRecorder>(report);
    sim.AddObserver(viewer.get());
  }
  // What is measured at every frame for the outputs written after the run waits for them in the
  // output folder rather than in memory.
  if (options.writeFiles && (!report.KeepDistancesIn(dir.string(), error) ||
                             (viewer && !viewer->KeepRecordsIn(dir.string(), error)))) {
    out.exitCode = 1;
    out.error = error;
    return out;
  }
  std::unique_ptr<ProgressBar> progress;
  if (options.progress) {
    progress = std::make_unique<ProgressBar>();
    sim.AddObserver(progress.get());
  }

  lap("load", loading);
  const auto running = Clock::now();
  sim.Begin();
  lap("begin", running);
  SetupWarnings warnings;
  std::string recorded;  // with --save-recorded: the scene as the first frame's actions left it
  for (;;) {
    const size_t done = scene.ActionsDone();
    if (!scene.DoActionsUpTo(sim.Frame(), &sim, error)) {
      sim.End();
      progress.reset();
      out.exitCode = 2;
      out.error = error;
      return out;
    }
    if (viewer)
      for (size_t k = done; k < scene.ActionsDone(); ++k)
        viewer->NoteAction(sim.Frame(), data.actions[k]);
    // A behavior set up wrong is told at the first frame and after each frame's actions.
    if (sim.Frame() <= last && (sim.Frame() == first || scene.ActionsDone() != done)) {
      const std::vector<std::string> told = warnings.Check(file, sim, sim.Frame());
      if (viewer) viewer->NoteWarnings(sim.Frame(), told);
    }
    if (sim.Frame() == first && !options.saveRecordedFile.empty()) recorded = scene.RecordedText();
    if (!sim.Step()) break;
  }
  sim.End();
  progress.reset();
  scene.ClosePanel();
  lap("run", running);

  out.report = report.Report(sim, data.name, shownFirst, shownLast, options.window);
  out.report.warnings = warnings.All();
  out.notes = scene.Notes();
  if (!options.writeFiles) {
    if (options.trace) out.traceText = traceBuffer.str();
    return out;
  }
  // Made now, before the outputs' buffers are; what its tree took is given back.
  const std::string reportJson = ReportJson(out.report);
  ReturnFreedMemory();

  const auto writing = Clock::now();
  // The picture is drawn on a thread of its own while the table is finished and the distances
  // are written: they only read the finished records.
  SvgOptions svg;
  svg.title = data.name;
  svg.summary = SummaryLines(out.report);
  svg.firstFrame = shownFirst;
  svg.lastFrame = shownLast;
  double svgSeconds = 0;
  auto picture = std::async(std::launch::async, [&] {
    const auto drawing = Clock::now();
    std::string text = RenderTopView(sim, svg);
    svgSeconds = std::chrono::duration<double>(Clock::now() - drawing).count();
    return text;
  });
  // The viewer page, too, only reads the finished records: it is written on a thread of its
  // own beside the picture.
  std::ostream* page = viewer ? files.Open(outPath(".html"), error) : nullptr;
  if (viewer && !page) {
    out.exitCode = 1;
    out.error = error;
    return out;
  }
  double pageSeconds = 0;
  auto paging = std::async(std::launch::async, [&] {
    if (!page) return;
    const auto started = Clock::now();
    viewer->Write(sim, data.name, *page, shownFirst, shownLast);
    pageSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  });
  csv->Finish();
  lap(".csv", writing);
  const auto measuring = Clock::now();
  std::ostream* distances = files.Open(outPath(".distances.csv"), error);
  if (distances) WriteDistancesCsv(sim, report, shownFirst, shownLast, *distances);
  lap(".distances.csv", measuring);
  const std::string pictureText = picture.get();
  out.timings.emplace_back(".svg", svgSeconds);
  paging.get();
  if (viewer) out.timings.emplace_back(".html", pageSeconds);
  if (!distances) {
    out.exitCode = 1;
    out.error = error;
    return out;
  }
  // The distances and goals were read back from their files for the outputs.
  for (const std::string& failed : {report.Error(), viewer ? viewer->Error() : std::string()}) {
    if (failed.empty()) continue;
    out.exitCode = 1;
    out.error = failed;
    return out;
  }
  // The glTF export asks the nodes for their transforms, so it waits for the picture.
  if (gltf) {
    const auto exporting = Clock::now();
    std::ostream* glb = files.Open(outPath(".glb"), error);
    GltfOptions go;
    go.sceneName = data.name;
    if (!glb || !WriteGltf(sim, *gltf, go, *glb, error)) {
      if (glb) error = outPath(".glb") + ": " + error;
      out.exitCode = 1;
      out.error = error;
      return out;
    }
    lap(".glb", exporting);
  }
  if (!files.Write(outPath(".svg"), pictureText, error) ||
      !files.Write(outPath(".report.json"), reportJson, error) ||
      (!options.saveFile.empty() && !files.Write(options.saveFile, saved, error)) ||
      (!options.saveRecordedFile.empty() &&
       !files.Write(options.saveRecordedFile, recorded, error)) ||
      !files.Commit(out.written, error)) {
    out.exitCode = 1;
    out.error = error;
    out.written.clear();
    return out;
  }
  lap("outputs", writing);
  return out;
}

}  // namespace

RunOutcome RunScene(const std::string& file, const std::string& text, const RunOptions& options) {
  GiveLargeBuffersTheirOwnPages();
  try {
    return RunSceneUnguarded(file, text, options);
  } catch (const std::bad_alloc&) {
    // Whatever was under way has been undone on the way out: its temporaries are gone.
    RunOutcome out;
    out.exitCode = 1;
    out.error = file + ": not enough memory for the run";
    return out;
  }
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
  return RunScene(path, text, options);
}

}  // namespace hostsim

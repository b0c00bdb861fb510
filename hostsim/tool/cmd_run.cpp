// hostsim run SCENE: runs a scene file and writes its picture and reports.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "commands.h"
#include "hostsim/run/scene_run.h"
#include "run_command.h"

namespace hostsim::tool {

// Turns the command line into one scene run and reports on it, for any command that shares these
// options. AddRunOptions binds the options to a RunArgs, which the parser fills later, so that
// object must outlive the parse. RunAndReport then checks the arguments, copies them into
// RunOptions, runs the scene and prints the results. Notes, warnings and errors go to standard
// error, the report and file names to standard output.
void AddRunOptions(CLI::App* cmd, RunArgs& args, const std::string& defaultOut) {
  // This assignment supplies the folder when --out is absent; default_str below only sets the text
  // shown in the help.
  args.outDir = defaultOut;
  cmd->add_option("--out", args.outDir, "Folder for the outputs (made when missing)")
      ->default_str(defaultOut)
      ->type_name("DIR");
  cmd->add_option("--frames", args.frames,
                  "Run only frames A to B: the run starts at frame A, as if it were the first, "
                  "with each agent at its keyed place at frame A (the frames before A are not "
                  "run); to see frames A to B of the whole run, use --write-frames")
      ->type_name("A:B");
  cmd->add_option("--write-frames", args.writeFrames,
                  "Run every frame, but write the outputs (CSV rows, picture, report figures) "
                  "only for frames A to B")
      ->type_name("A:B");
  cmd->add_flag("--trace", args.trace,
                "Also write NAME.trace.jsonl: every tracking update and steering call");
  cmd->add_flag("--no-viewer", args.noViewer,
                "Do not write NAME.html, the page that plays the run back");
  cmd->add_flag("--no-display", args.noDisplay,
                "Pass display 0 to the behaviors and record no helpers");
  cmd->add_flag("--gltf", args.gltf,
                "Also write NAME.glb: every node animated at 24 frames a second, in glTF's +Y up");
  cmd->add_option("--save", args.saveFile,
                  "Also write the scene as loaded, before any action, with every behavior in the "
                  "saved form and the actions kept, to FILE")
      ->type_name("FILE");
  cmd->add_option("--save-recorded", args.saveRecordedFile,
                  "Also write the scene as the first frame's actions left it to FILE: every "
                  "behavior's block in the saved form with what the panel set and recorded, and "
                  "those panel actions left out, so that it runs without them")
      ->type_name("FILE");
  cmd->add_option("--plugins", args.pluginFolder,
                  "Folder of the behavior plug-ins (default: the build's plug-in folder)")
      ->type_name("DIR");
}

// A null text means file is a path to read; otherwise text is the scene itself and file just names
// it. Returns 2 for a bad argument, the run's own code if it fails, 1 if standard output cannot be
// written, and 0 on success.
int RunAndReport(const std::string& file, const std::string* text, const RunArgs& args) {
  // An empty folder name skips this check and is passed on as it is.
  if (!args.pluginFolder.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(args.pluginFolder, ec)) {
      std::cerr << "--plugins " << args.pluginFolder << ": expected a folder of plug-ins, "
                << (std::filesystem::exists(args.pluginFolder, ec) ? "found a file" : "found none")
                << "\n";
      return 2;
    }
  }
  RunOptions options;
  options.outDir = args.outDir;
  options.trace = args.trace;
  options.viewer = !args.noViewer;
  options.display = !args.noDisplay;
  options.saveFile = args.saveFile;
  options.saveRecordedFile = args.saveRecordedFile;
  options.gltf = args.gltf;
  options.pluginFolder = args.pluginFolder;
  // Progress is asked for only when standard error is a terminal, which keeps it out of redirected
  // logs.
  options.progress = ::isatty(STDERR_FILENO) != 0;
  if (!args.frames.empty()) {
    if (!ParseFrameRange(args.frames, options.firstFrame, options.lastFrame)) {
      std::cerr << "--frames " << args.frames << ": expected two frames A:B with A <= B\n";
      return 2;
    }
    // Set only after the range has parsed, so the run is limited only when both bounds are filled
    // in.
    options.limitFrames = true;
  }
  if (!args.writeFrames.empty()) {
    if (!ParseFrameRange(args.writeFrames, options.windowFirst, options.windowLast)) {
      std::cerr << "--write-frames " << args.writeFrames
                << ": expected two frames A:B with A <= B\n";
      return 2;
    }
    // Separate from limitFrames: this range narrows what is written, not which frames are run, and
    // both options may be given together.
    options.window = true;
  }
  RunOutcome outcome = text ? RunScene(file, *text, options) : RunSceneFile(file, options);
  // Notes and warnings come before the exit code test so that a failed run shows them too.
  for (const std::string& note : outcome.notes) std::cerr << "note: " << note << "\n";
  for (const std::string& w : outcome.report.warnings) std::cerr << "warning: " << w << "\n";
  if (outcome.exitCode != 0) {
    std::cerr << outcome.error << "\n";
    return outcome.exitCode;
  }
  std::cout << ReportText(outcome.report);
  std::string picture;
  std::cout << "wrote";
  for (size_t i = 0; i < outcome.written.size(); ++i) {
    const std::string& w = outcome.written[i];
    std::cout << (i ? ", " : " ") << w;
    // The length test keeps size() - 4 from wrapping below zero and passes over a bare ".svg". For
    // "demo.svg", 8 characters long, the comparison starts at index 4. If several names match, the
    // last one is kept.
    if (w.size() > 4 && w.compare(w.size() - 4, 4, ".svg") == 0) picture = w;
  }
  std::cout << "\n";
  if (!picture.empty()) std::cout << "picture: " << picture << "\n";
  // Cleared so that a nonzero value after the flush does not come from some earlier, unrelated
  // call.
  errno = 0;
  std::cout.flush();
  // Stream errors stick, so this also catches a write that failed before the flush. In that case
  // errno may still be 0, and the message then gives no reason.
  if (!std::cout) {
    // Copied at once, because writing to standard error may change errno.
    const int err = errno;
    std::cerr << "cannot write the standard output"
              << (err != 0 ? std::string(": ") + std::strerror(err) : std::string()) << "\n";
    return 1;
  }
  return 0;
}

namespace {

// Lives at namespace scope because parsing and the callback use it after Setup has returned.
RunArgs runArgs;

void Setup(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand(
      "run",
      "Run a scene file through the behavior plug-ins; write NAME.svg (top view), NAME.csv, "
      "NAME.distances.csv, NAME.report.json, NAME.html (the run played back) and "
      "NAME.manifest.json (every file written, with its size and digest), all of them or none, "
      "and print a short report");
  cmd->add_option("scene", runArgs.scene, "The scene file (JSON)")->required()->type_name("SCENE");
  AddRunOptions(cmd, runArgs, "out");
  cmd->callback([]() { SetExitCode(RunAndReport(runArgs.scene, nullptr, runArgs)); });
}

const CommandRegistrar registrar(20, Setup);

}  // namespace

}  // namespace hostsim::tool

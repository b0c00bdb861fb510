// What `hostsim run` and `hostsim demo` share: their options and how a run's
// outcome is shown.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace hostsim::tool {

struct RunArgs {
  std::string scene;
  std::string outDir;
  std::string frames;
  std::string writeFrames;
  bool trace = false;
  bool noDisplay = false;
  bool gltf = false;
  std::string saveFile;
  std::string saveRecordedFile;
  std::string pluginFolder;
};

// The options of a run, on `command`, with `defaultOut` as the output folder.
void AddRunOptions(CLI::App* command, RunArgs& args, const std::string& defaultOut);

// Runs the scene text read from `file` (a name for messages) and prints the
// report, or the one message; returns the exit code.
int RunAndReport(const std::string& file, const std::string* text, const RunArgs& args);

}  // namespace hostsim::tool

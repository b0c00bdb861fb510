// hostsim sweep SCENE --vary PATH=V1,V2,...: parameter sweeps, which the
// Python package runs on Dask; this command hands its arguments to the
// interpreter the package was built for, with the build's package first on
// its path.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"

namespace hostsim::tool {
namespace {

#ifndef HOSTSIM_PYTHON
#define HOSTSIM_PYTHON ""
#define HOSTSIM_PYTHON_DIR ""
#define HOSTSIM_PYTHON_SKIPPED "this build has no Python part"
#endif

int ExecSweep(const std::vector<std::string>& args) {
  const std::string skipped = HOSTSIM_PYTHON_SKIPPED;
  if (!skipped.empty()) {
    std::cerr << "hostsim sweep: this build has no Python module (" << skipped << ")\n";
    return 1;
  }
  const std::string python = HOSTSIM_PYTHON, folder = HOSTSIM_PYTHON_DIR;
  const char* old = std::getenv("PYTHONPATH");
  const std::string path = folder + (old && *old ? ":" + std::string(old) : std::string());
  ::setenv("PYTHONPATH", path.c_str(), 1);
  std::vector<std::string> words = {python, "-m", "hostsim", "sweep"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::cout.flush();
  ::execv(python.c_str(), argv.data());
  std::cerr << "hostsim sweep: cannot start " << python << ": " << std::strerror(errno) << "\n";
  return 1;
}

void Setup(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand(
      "sweep",
      "Run every combination of parameter values as one variant of a scene, on a Dask cluster "
      "(local by default); write sweep.csv and sweep.svg (hostsim sweep --help)");
  // Everything after the command, --help included, is the Python command's to read.
  cmd->prefix_command();
  cmd->set_help_flag();
  cmd->callback([cmd] { SetExitCode(ExecSweep(cmd->remaining())); });
}

const CommandRegistrar registrar(50, Setup);

}  // namespace
}  // namespace hostsim::tool

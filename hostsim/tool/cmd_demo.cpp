// hostsim demo: runs the built-in demonstration scene (examples/demo.json).
#include <string>

#include "commands.h"
#include "hostsim/sim/scene_file.h"
#include "run_command.h"

namespace hostsim::tool {

namespace {

// Registers the demo subcommand: parsing fills demoArgs through the shared run options, then the
// callback passes the built-in scene text to RunAndReport and keeps its result as the exit code.
RunArgs demoArgs;

void Setup(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand(
      "demo",
      "Run the built-in demonstration scene: a wedge of eight followers behind a leader on an "
      "S-shaped path, and three pursuers intercepting a node on a circle");
  AddRunOptions(cmd, demoArgs, "demo-output");
  cmd->callback([]() {
    // The non-null text makes RunAndReport run this string, so the file name beside it is not
    // opened.
    const std::string text(BuiltInDemoScene());
    SetExitCode(RunAndReport("demo.json (built in)", &text, demoArgs));
  });
}

const CommandRegistrar registrar(30, Setup);

}  // namespace

}  // namespace hostsim::tool

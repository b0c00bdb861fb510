// hostsim: run scenes through the behavior plug-ins, look at the result, and
// check plug-ins.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "commands.h"
#include "hostsim/core/messages.h"
#include "hostsim/run/scene_run.h"

namespace hostsim::tool {
namespace {

std::vector<std::pair<int, CommandSetup>>& Registry() {
  static std::vector<std::pair<int, CommandSetup>> commands;
  return commands;
}

int exitCode = 0;

}  // namespace

CommandRegistrar::CommandRegistrar(int order, CommandSetup setup) {
  Registry().emplace_back(order, setup);
}

void SetExitCode(int code) { exitCode = code; }

}  // namespace hostsim::tool

int main(int argc, char** argv) {
  using namespace hostsim::tool;
  CLI::App app{"hostsim: the stand-in host for the Vorn behavior plug-ins"};
  app.require_subcommand(1);
  auto& commands = Registry();
  std::sort(commands.begin(), commands.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [order, setup] : commands) setup(app);
  hostsim::SetMessageEcho(true);
  hostsim::EndRunsThatRunOutOfResourcesCleanly();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    // Usage errors exit 2; --help exits 0.
    return code == 0 ? 0 : 2;
  } catch (const std::bad_alloc&) {
    std::cerr << "hostsim: not enough memory\n";
    return 1;
  } catch (const std::filesystem::filesystem_error& e) {
    // A system_error too, but about a file, not a thread.
    std::cerr << "hostsim: " << e.what() << "\n";
    return 1;
  } catch (const std::system_error& e) {
    std::cerr << "hostsim: cannot start a thread (" << e.what() << ")\n";
    return 1;
  }
  return exitCode;
}

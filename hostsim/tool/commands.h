// Subcommands of the hostsim tool register themselves here, each from its
// own file, so that main() stays one list-free loop.
#pragma once

#include <CLI/CLI.hpp>

namespace hostsim::tool {

using CommandSetup = void (*)(CLI::App& app);

struct CommandRegistrar {
  CommandRegistrar(int order, CommandSetup setup);
};

// Exit code the chosen subcommand asked for.
void SetExitCode(int code);

}  // namespace hostsim::tool
